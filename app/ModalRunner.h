#pragma once
// Every modal dialog and message box of the shell runs through one replaceable function, so tests
// look at the dialog and answer it instead of blocking.
#include <functional>

class QDialog;

using ModalRunner = std::function<int(QDialog& dialog)>;

// Replaces the runner (null restores QDialog::exec); returns the previous one.
ModalRunner SetModalRunner(ModalRunner runner);
// Runs the dialog modally and returns its result.
int RunModal(QDialog& dialog);
