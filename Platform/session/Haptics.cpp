/*
 * Keeps one process-wide performer pointer that is never null: it starts at a do-nothing object
 * and returns there on nullptr.
 */
#include "Platform/session/Haptics.h"

namespace Platform::Haptics {

namespace {
class SilentPerformer final : public Performer
{
public:
    void perform(Pattern) override {}
};

SilentPerformer silent;
Performer *current = &silent;
} // namespace

Performer &defaultPerformer()
{
    return *current;
}

void setDefaultPerformer(Performer *performer)
{
    current = performer ? performer : &silent;
}

} // namespace Platform::Haptics
