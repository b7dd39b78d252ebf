/*
 * Holds one process-wide runner in a function-local static; RunModal calls it when it is set and
 * otherwise runs QDialog::exec.
 */
#include "app/ModalRunner.h"

#include <utility>

#include <QDialog>

namespace {

ModalRunner& Runner()
{
    static ModalRunner runner;
    return runner;
}

} // namespace

ModalRunner SetModalRunner(ModalRunner runner)
{
    return std::exchange(Runner(), std::move(runner));
}

int RunModal(QDialog& dialog)
{
    if (Runner())
        return Runner()(dialog);
    return dialog.exec();
}
