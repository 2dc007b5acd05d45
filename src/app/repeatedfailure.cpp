#include "app/repeatedfailure.h"

namespace tavora {

QString RepeatedFailure::failed(const QString& reason) {
    const QString text = reason.isEmpty() ? QStringLiteral("unknown error") : reason;
    if (count_ > 0 && text == reason_) {
        ++count_;
        return {};
    }
    QString line = what_ + QStringLiteral(" failed: ") + text;
    if (count_ > 0) line += QStringLiteral(" (before: %1, %2 times)").arg(reason_).arg(count_);
    line += QStringLiteral("; logged again when this changes");
    reason_ = text;
    count_ = 1;
    return line;
}

QString RepeatedFailure::succeeded() {
    if (count_ == 0) return {};
    const QString line =
        what_ +
        QStringLiteral(" works again after %1 failed attempts (%2)").arg(count_).arg(reason_);
    reason_.clear();
    count_ = 0;
    return line;
}

}  // namespace tavora
