#include "plugin/ParameterHandle.h"

#include <cmath>
#include <utility>

namespace quorvel::params
{
namespace
{
// The tree holds the fifteen parameters; "bypass" belongs to the processor
// alone, so an id the tree lacks is looked for among the processor's own.
juce::RangedAudioParameter* findParameter(juce::AudioProcessorValueTreeState& tree, const char* id)
{
    if (auto* p = tree.getParameter(id))
        return p;
    for (auto* p : tree.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}
} // namespace

Handle::Handle(juce::AudioProcessorValueTreeState& tree, const char* id, GestureCallback callback)
    : parameter(findParameter(tree, id)), onGesture(std::move(callback))
{
}

Handle::Handle(Handle&& other) noexcept
    : parameter(std::exchange(other.parameter, nullptr)),
      onGesture(std::move(other.onGesture)),
      depth(std::exchange(other.depth, 0))
{
    other.onGesture = nullptr;
}

Handle& Handle::operator=(Handle&& other) noexcept
{
    if (this != &other)
    {
        closeAll();
        parameter = std::exchange(other.parameter, nullptr);
        onGesture = std::move(other.onGesture);
        other.onGesture = nullptr;
        depth = std::exchange(other.depth, 0);
    }
    return *this;
}

Handle::~Handle()
{
    closeAll();
}

// The callback hears of a gesture before the host does.
void Handle::open()
{
    if (++depth == 1)
    {
        if (onGesture)
            onGesture(true, parameter->getName(64));
        parameter->beginChangeGesture();
    }
}

void Handle::beginGesture()
{
    if (parameter != nullptr)
        open();
}

// ... and of its end after the host does.
void Handle::endGesture()
{
    if (parameter == nullptr || depth <= 0)
        return;
    if (--depth == 0)
        close();
}

void Handle::close() noexcept
{
    parameter->endChangeGesture();
    if (onGesture)
        onGesture(false, {});
}

void Handle::set(float value)
{
    // A non-finite value has no place in the parameter: nothing happens.
    if (parameter == nullptr || !std::isfinite(value))
        return;
    open();
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    endGesture();
}

// A control destroyed mid-drag must leave neither the host nor the edit history
// with an open gesture.
void Handle::closeAll() noexcept
{
    if (parameter == nullptr || depth <= 0)
        return;
    depth = 0;
    close();
}
} // namespace quorvel::params
