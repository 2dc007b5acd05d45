#pragma once
// Every page of a client window hears when it becomes the visible one and when it
// stops being it, so players can release or resume what only matters on screen.
class IFrameEvent {
public:
    virtual ~IFrameEvent() = default;
    virtual void EnterBackground() = 0;
    virtual void EnterForeground() = 0;
};
