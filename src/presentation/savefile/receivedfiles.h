#pragma once
// Rules for what senders hand over as files: the name a file gets in the save
// directory, which received files are never opened because they could run as a
// program, how a received document is opened, and which save directories a sender
// may choose.
#include <QString>

namespace receivedfiles {
// A name that stays inside the save directory: no separators or control
// characters, no leading dot (no "..", no hidden files), never empty, at most 255 bytes.
QString safeFileName(const QString& displayName);
// Path of a received file: directory (with or without a final "/") + safe name.
QString pathIn(const QString& directory, const QString& displayName);
// Executables, scripts, launchers, installers and the like.
bool mayRunAsProgram(const QString& path);
// ".pptx", ".ppt", ".PPTX", ".PPT" exactly: started as a slide show.
bool isSlideShow(const QString& path);
// Slide show with LibreOffice when installed, else the desktop's default handler;
// a failed request falls back to a plain open once. False when nothing was started.
bool openWithDesktop(const QString& path);
// A save directory chosen over the network must lie inside the user's home (links
// resolved), outside hidden folders, and be neither the desktop folder nor below it.
bool acceptableRemoteSaveDirectory(const QString& path);
}  // namespace receivedfiles
