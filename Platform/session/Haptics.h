#pragma once

// Haptic feedback on a trackpad. Desktops here have no haptic device to drive, so the
// default performer does nothing; tests install their own to see what was asked.
namespace Platform::Haptics {

enum class Pattern { Generic, Alignment, LevelChange };

class Performer
{
public:
    virtual ~Performer() = default;
    virtual void perform(Pattern pattern) = 0;
};

// The performer in use. Main thread.
Performer &defaultPerformer();
// Replaces it (nullptr puts back the built-in one); the caller keeps ownership.
void setDefaultPerformer(Performer *performer);

} // namespace Platform::Haptics
