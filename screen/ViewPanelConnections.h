/*
 * Declares the adapter through which the connection panel, by the PanelConnections interface,
 * reads and acts on one CChildView's links; each override is defined against that view and nothing
 * else is held.
 */
#pragma once
// The view's own links as the connection panel lists them and its links act on them.
#include "screen/ConnectionPanel.h"

class CChildView;

class ViewPanelConnections : public PanelConnections {
public:
    explicit ViewPanelConnections(CChildView& view) : view_(view) {}

    bool HasUsbLink(int slot) const override;
    QString UsbName(int slot) const override;
    QString UsbPortName(int slot) const override;
    PanelLinkState UsbLinkState(int slot) const override;
    bool UsbLinkIsOurs(int slot) const override;
    PanelLinkState SerialSlotState(int slot) const override;
    bool DetectorCreated() const override;
    const DetectedPhone* DetectedPhoneAt(int slot) const override;
    bool WlanConnected(int slot) const override;

    void OpenUsbLink(int slot, bool greeting) override;
    void CloseUsbLink(int slot) override;
    void RestartUsbLink(int slot) override;
    void ToggleUsbAutoOpen() override;
    void OpenSerialSlot(int slot) override;
    void CloseSerialSlot(int slot) override;
    void RestartSerialSlot(int slot) override;
    void ConnectDetectedPhone(int slot) override;
    void ReleaseSerialSlotPort(const QString& port) override;
    void OnSetup() override;

private:
    // A reference, so the view has to outlive this object; it is fixed at construction.
    CChildView& view_;
};
