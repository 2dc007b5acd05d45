#pragma once
// Icon glyphs from the Font Awesome font on labels and buttons. One per process.
#include <QChar>
#include <QFont>

class QLabel;
class QAbstractButton;

class IconHelper {
public:
    static IconHelper* instance();

    void setIcon(QLabel* label, QChar c, int size = 10);
    void setIcon(QAbstractButton* button, QChar c, int size = 10);
    // The icon font (its first family); a plain font when none could be loaded.
    QFont font() const { return iconFont; }
    bool loaded() const { return isLoaded; }

private:
    IconHelper();
    QFont iconFont;
    bool isLoaded = false;
};
