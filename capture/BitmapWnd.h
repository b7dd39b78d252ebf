#pragma once
// A child window that shows a 32-bit picture (0x00RRGGBB, bottom-up rows) at 1:1 on white and
// passes its mouse moves and left-button presses on to its owner.
#include <cstdint>
#include <functional>
#include <vector>

#include <QWidget>

class CBitmapWnd : public QWidget {
    Q_OBJECT

public:
    explicit CBitmapWnd(QWidget* parent = nullptr);

    // Takes the picture; with a valid block (all positions not -1, sizes above 0) only that block
    // is drawn, from the source position to the destination position. Does not repaint.
    void SetImage(std::vector<uint32_t> picture, int width, int height, int dx = -1, int dy = -1, int sx = -1,
                  int sy = -1, int bw = -1, int bh = -1);
    int PictureWidth() const { return width_; }
    int PictureHeight() const { return height_; }
    const std::vector<uint32_t>& Picture() const { return picture_; }

    std::function<void(QPoint)> onMouseMove;
    std::function<void(QPoint)> onLButtonDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<uint32_t> picture_;
    int width_ = 0;
    int height_ = 0;
    int dx_ = -1, dy_ = -1, sx_ = -1, sy_ = -1, bw_ = -1, bh_ = -1;
};
