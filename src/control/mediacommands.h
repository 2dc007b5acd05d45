/*
 * Declares the handlers for media, file and application keywords. They share one parameter list,
 * the same as the settings commands that are inserted into the CommandTable, so a function here
 * can be registered under its keyword in the same way. The handler and the context say on whose
 * behalf the command runs, and value is the keyword's argument as text. They return void, so an
 * answer or a refusal can't travel back as a result to the caller.
 */
#pragma once
// The media, file and application commands: one function per keyword. Each acts
// on the sending peer's window (tavoramanager::mediaMutex around lookup + page switch).
#include "control/TavoraMessageHandler.h"

namespace control::media {
void openFile(TavoraMessageHandler& handler, const CommandContext& context, const QString& value);
void openImages(TavoraMessageHandler& handler, const CommandContext& context, const QString& value);
void mediaControl(TavoraMessageHandler& handler, const CommandContext& context,
                  const QString& value);
void getPlayingInfo(TavoraMessageHandler& handler, const CommandContext& context,
                    const QString& value);
void imageControl(TavoraMessageHandler& handler, const CommandContext& context,
                  const QString& value);
void screenCap(TavoraMessageHandler& handler, const CommandContext& context, const QString& value);
void saveFile(TavoraMessageHandler& handler, const CommandContext& context, const QString& value);
void copyControl(TavoraMessageHandler& handler, const CommandContext& context,
                 const QString& value);
void getAppInfos(TavoraMessageHandler& handler, const CommandContext& context,
                 const QString& value);
void startApp(TavoraMessageHandler& handler, const CommandContext& context, const QString& value);
void uninstallApp(TavoraMessageHandler& handler, const CommandContext& context,
                  const QString& value);
}  // namespace control::media
