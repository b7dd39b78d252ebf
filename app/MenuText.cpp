/*
 * Prepares outside text for a menu item. Each character is copied except controls, invisible
 * format characters and line or paragraph separators, and each '&' is written twice so that it
 * shows as itself.
 */
#include "app/MenuText.h"

QString EscapeMenuText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        // Controls and invisible format characters (such as direction overrides) are dropped.
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            continue;
        if (c == QLatin1Char('&'))
            out += QLatin1Char('&');
        out += c;
    }
    return out;
}

QString EscapeMenuTextKeepingColumn(const QString& text)
{
    const qsizetype tab = text.lastIndexOf(QLatin1Char('\t'));
    if (tab < 0)
        return EscapeMenuText(text);
    // Only the last tab survives. An earlier tab is in the left part and is dropped there as a
    // control character, so "a\tb\tc" becomes "ab", a tab, then "c".
    return EscapeMenuText(text.left(tab)) + QLatin1Char('\t') + EscapeMenuText(text.mid(tab + 1));
}
