#pragma once
// How much a sender may still write into the save folder: the per-file cap of the
// settings and a free-space reserve on the folder's volume, so that received files
// can never fill the disk the desktop lives on.
#include <QString>

namespace savespace {
// Free space that must stay on a volume of the given size: the smaller of 5 % of it
// and 1 GiB.
qint64 reserveFor(qint64 volumeBytes);
// Bytes that may still be written into directory before its volume's free space
// would drop below the reserve (0 when already below; -1 when the volume cannot be
// inspected).
qint64 room(const QString& directory);
}  // namespace savespace
