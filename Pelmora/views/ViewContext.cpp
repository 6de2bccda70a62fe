/*
 * Tracks the newest context in one pointer; destroying it leaves null, never an earlier context.
 */
#include "Pelmora/views/ViewContext.h"

namespace {

ViewContext *current = nullptr;

} // namespace

ViewContext::ViewContext()
{
    current = this;
}

ViewContext::~ViewContext()
{
    if (current == this)
        current = nullptr;
}

ViewContext *ViewContext::installed()
{
    return current;
}
