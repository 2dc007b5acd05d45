// The moderator's plain word for a sender's figures, at the edges of each rule.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "moderation/roomview.h"

namespace {
QJsonObject figures(double received, double shown, double dropped, QJsonValue p95) {
    return {{QStringLiteral("receivedFps"), received},
            {QStringLiteral("shownFps"), shown},
            {QStringLiteral("droppedFps"), dropped},
            {QStringLiteral("latencyP95Ms"), p95},
            {QStringLiteral("audioDropouts"), 0}};
}
}  // namespace

TEST(QualityWord, FromTheFigures) {
    struct Row {
        QJsonObject f;
        const char* word;
    } rows[] = {
        {figures(30, 30, 0, 40.0), "smooth"},
        {figures(30, 30, 0, 500.0), "smooth"},
        {figures(30, 30, 0, 501.0), "behind"},
        {figures(30, 20, 0, 40.0), "stuttering"},      // a third not shown
        {figures(30, 29, 7, 40.0), "stuttering"},      // many dropped
        {figures(1, 0.2, 0, 40.0), "smooth"},          // a still slide
        {figures(30, 30, 0, QJsonValue()), "smooth"},  // no latency measured yet
        {QJsonObject(), ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(moderation::qualityWord(r.f).toStdString(), r.word)
            << QJsonDocument(r.f).toJson().toStdString();
}
