#pragma once
// The icon of a message box with a fixed text and an OK button. The box itself is the shell's
// (ShellServices::ShowNotice), so nothing below the shell needs a window for it.

enum class NoticeIcon { Information, Warning, Critical };
