#pragma once
// Pictures put with the X shared-memory extension over a display connection of our own,
// so the thread that converted a picture also puts it, and the toolkit's connection and
// GUI thread see none of it. Each picture lives in a memfd segment the server maps once;
// a segment is written again only after the server has drawn it (a round trip proves
// that), and never while shown, since an exposure puts the shown one again.
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/picturepresenter.h"

namespace platform {

class XShmPresenter : public IPicturePresenter {
public:
    // Over a connection to the display the application uses (null when not on X).
    static std::unique_ptr<XShmPresenter> create(quintptr window);
    ~XShmPresenter() override;

    QImage picture(QSize size) override;
    bool present(const QImage& picture, QPoint at, QSize area) override;
    bool repaint(QSize area) override;
    void clear() override;
    void setWindow(quintptr window) override;

    struct State;  // shared with the pictures handed out

private:
    explicit XShmPresenter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform
