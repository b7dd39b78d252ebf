#pragma once
// Pictures of the studio's tool-bar buttons and its window icon, drawn at run time.
#include <QIcon>
#include <QSize>

inline constexpr QSize kStudioButtonImage{28, 28};

// The picture of one of the six tool-bar commands; null for any other id.
QIcon StudioCommandImage(int id);
// The studio's window icon: a phone beside a tall stitched page.
QIcon StudioIcon();
