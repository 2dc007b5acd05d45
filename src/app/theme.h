#pragma once
class QApplication;
// Applies the theme style sheet from the resources; a missing sheet leaves it empty.
void loadTheme(QApplication& app);
