#pragma once
// The control protocol's message syntax: keyword-delimited text with no framing.
//
//   chunk   := blanks? (word blanks)* word? blanks?     blanks = any run of white space
//   pair    := KEYWORD arg-words*                       next KEYWORD ends the pair
//   arg-word ending in the current KEYWORD ("xyzHeartBeat") closes the pair early
//
// Words before the first keyword are dropped; for a keyword seen twice the later
// pair wins; the map's order (UTF-16 code units) is the order of execution.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace control {
// The 48 keywords, in their fixed order ("STARTAPPEVNET" appears twice).
const QStringList& keywords();
bool isKeyword(const QString& word);
QMap<QString, QString> parseChunk(const QByteArray& data);
}  // namespace control
