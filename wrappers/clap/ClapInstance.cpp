#include "wrappers/clap/ClapInstance.h"

#include "plugin/Parameters.h"
#include "plugin/Workspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::clap
{
namespace
{
// Set while the wrapper itself applies a host's value, so that the change is
// not echoed back to the host as if the plug-in had made it.
thread_local bool applyingHostChange = false;
// Set while the host's audio thread (or a flush of an active instance) is
// inside the plug-in: the host must not be asked for a flush from there.
thread_local bool insideAudioCall = false;

struct FlagScope
{
    FlagScope(bool& f, bool on = true) : flag(f), old(f) { flag = on || old; }
    ~FlagScope() { flag = old; }
    bool& flag;
    bool old;
};

// Longest block the processor is prepared for; longer host blocks are cut by
// the processor itself (direct path) or by the wrapper (scratch path).
constexpr uint32_t maxPreparedFrames = 8192;
// A saved state is a few kilobytes; anything past this is not ours.
constexpr size_t maxStateBytes = 16u * 1024u * 1024u;

void copyText(char* dest, size_t capacity, const juce::String& text) noexcept
{
    if (dest == nullptr || capacity == 0)
        return;
    const char* src = text.toRawUTF8();
    size_t len = std::strlen(src);
    if (len >= capacity)
    {
        len = capacity - 1;
        // Never cut a character in half.
        while (len > 0 && (static_cast<unsigned char>(src[len]) & 0xC0u) == 0x80u)
            --len;
    }
    std::memcpy(dest, src, len);
    dest[len] = '\0';
}

float* channelOf(const clap_audio_buffer* b, uint32_t ch) noexcept
{
    if (b == nullptr || b->data32 == nullptr || ch >= b->channel_count)
        return nullptr;
    return b->data32[ch];
}
} // namespace

clap_id parameterClapId(const juce::String& identifier) noexcept
{
    uint32_t h = 2166136261u;
    for (const char* p = identifier.toRawUTF8(); *p != '\0'; ++p)
    {
        h ^= static_cast<unsigned char>(*p);
        h *= 16777619u;
    }
    return h == CLAP_INVALID_ID ? h - 1 : h;
}

// ---- Construction and lifecycle -------------------------------------------------
Instance::Instance(const clap_host* h) : host(h)
{
    clapPlugin.desc = &descriptor;
    clapPlugin.plugin_data = this;
    clapPlugin.init = cInit;
    clapPlugin.destroy = cDestroy;
    clapPlugin.activate = cActivate;
    clapPlugin.deactivate = cDeactivate;
    clapPlugin.start_processing = cStartProcessing;
    clapPlugin.stop_processing = cStopProcessing;
    clapPlugin.reset = cReset;
    clapPlugin.process = cProcess;
    clapPlugin.get_extension = cGetExtension;
    clapPlugin.on_main_thread = cOnMainThread;
}

Instance::~Instance()
{
    window.reset();
    if (processor != nullptr)
    {
        // Parks the message thread, when it is another one, so that none of
        // the processor's timers runs while it goes.
        const juce::MessageManagerLock lock;
        if (active)
            deactivate();
        processor->removeListener(this);
        processor.reset();
    }
    loopClient.reset();
    framework.reset();
}

Instance* Instance::from(const clap_plugin* p) noexcept
{
    return p != nullptr ? static_cast<Instance*>(p->plugin_data) : nullptr;
}

bool Instance::init()
{
    if (initialised)
        return true;

    framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    loopClient = std::make_unique<LoopClient>(host);
    {
        const juce::MessageManagerLock lock;
        processor.reset(createPluginFilter());
    }
    if (processor == nullptr)
        return false;
    processor->enableAllBuses();
    window = std::make_unique<EditorWindow>(*processor, host);

    if (host->get_extension != nullptr)
    {
        hostParams = static_cast<const clap_host_params*>(host->get_extension(host, CLAP_EXT_PARAMS));
        hostTail = static_cast<const clap_host_tail*>(host->get_extension(host, CLAP_EXT_TAIL));
    }

    for (auto* p : processor->getParameters())
    {
        Parameter e;
        e.param = p;
        e.ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        e.isBypass = (p == processor->getBypassParameter());
        e.stepped = p->isDiscrete() || p->isBoolean() || e.isBypass;
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
        e.id = parameterClapId(hosted != nullptr ? hosted->getParameterID() : juce::String(p->getParameterIndex()));
        entryOfId.emplace_back(e.id, (int) parameters.size());
        parameters.push_back(e);
    }
    std::sort(entryOfId.begin(), entryOfId.end());
    // Two identifiers with one hash would make automation land on the wrong
    // parameter; refuse to run rather than do that.
    for (size_t i = 1; i < entryOfId.size(); ++i)
        if (entryOfId[i].first == entryOfId[i - 1].first)
            return false;

    valueOverflow = std::make_unique<std::atomic<bool>[]>(parameters.size());
    processor->addListener(this);
    initialised = true;
    return true;
}

bool Instance::activate(double rate, uint32_t, uint32_t maxFramesCount)
{
    if (!initialised || active || !std::isfinite(rate) || rate <= 0.0)
        return false;

    const int frames = (int) std::clamp<uint32_t>(maxFramesCount, 1, maxPreparedFrames);
    processor->setRateAndBufferSizeDetails(rate, frames);
    processor->prepareToPlay(rate, frames);
    scratch.setSize(2, frames, false, true, false);
    lastTail = tailSamples();
    active = true;
    return true;
}

void Instance::deactivate()
{
    if (!active)
        return;
    processor->releaseResources();
    active = false;
    processing = false;
}

// ---- Audio ---------------------------------------------------------------------
clap_process_status Instance::process(const clap_process& p)
{
    if (!active)
        return CLAP_PROCESS_ERROR;
    const FlagScope audio(insideAudioCall);

    const uint32_t n = p.frames_count;
    uint32_t done = 0;
    const clap_input_events* in = p.in_events;
    const uint32_t count = (in != nullptr && in->size != nullptr && in->get != nullptr) ? in->size(in) : 0;

    // Parameter changes land at their own sample: the block is cut at every
    // event time and each piece runs with the values in force there.
    for (uint32_t k = 0; k < count; ++k)
    {
        const clap_event_header* h = in->get(in, k);
        if (h == nullptr)
            continue;
        const uint32_t at = std::min(h->time, n);
        if (at > done)
        {
            runSegment(p, done, at - done);
            done = at;
        }
        applyParameterEvent(*h);
    }
    if (done < n)
        runSegment(p, done, n - done);

    for (uint32_t b = 0; p.audio_outputs != nullptr && b < p.audio_outputs_count; ++b)
        p.audio_outputs[b].constant_mask = 0;

    sendOutgoing(p.out_events);

    const uint32_t tail = tailSamples();
    if (tail != lastTail)
    {
        lastTail = tail;
        if (hostTail != nullptr && hostTail->changed != nullptr)
            hostTail->changed(host);
    }
    return CLAP_PROCESS_CONTINUE;
}

void Instance::runSegment(const clap_process& p, uint32_t start, uint32_t length)
{
    if (length == 0)
        return;

    const clap_audio_buffer* inBuf = p.audio_inputs_count > 0 ? p.audio_inputs : nullptr;
    const clap_audio_buffer* outBuf = p.audio_outputs_count > 0 ? p.audio_outputs : nullptr;

    float* out[2] = { channelOf(outBuf, 0), channelOf(outBuf, 1) };
    const float* src[2] = { channelOf(inBuf, 0), channelOf(inBuf, 1) };
    // A host that offers one input channel is heard on both sides, as the
    // processor does for a mono input bus.
    if (inBuf != nullptr && inBuf->channel_count == 1)
        src[1] = src[0];

    // Output channels past the two the processor fills are silent.
    for (uint32_t ch = 2; outBuf != nullptr && outBuf->data32 != nullptr && ch < outBuf->channel_count; ++ch)
        if (float* extra = outBuf->data32[ch])
            juce::FloatVectorOperations::clear(extra + start, (int) length);

    const juce::ScopedTryLock callbackLock(processor->getCallbackLock());
    const bool canRun = callbackLock.isLocked() && !processor->isSuspended();

    // The usual case: two distinct output channels whose inputs are either the
    // same memory (in place) or memory no other output channel overwrites.
    const bool direct = out[0] != nullptr && out[1] != nullptr && out[0] != out[1]
                        && src[0] != out[1] && src[1] != out[0];
    if (direct)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            if (!canRun || src[ch] == nullptr)
                juce::FloatVectorOperations::clear(out[ch] + start, (int) length);
            else if (src[ch] != out[ch])
                std::memmove(out[ch] + start, src[ch] + start, sizeof(float) * length);
        }
        if (canRun)
        {
            view.setDataToReferTo(out, 2, (int) start, (int) length);
            processor->processBlock(view, noMidi);
        }
        return;
    }

    // Anything else goes through the wrapper's own two channels, a prepared
    // block at a time.
    for (uint32_t pos = start; pos < start + length;)
    {
        const uint32_t len = std::min((uint32_t) scratch.getNumSamples(), start + length - pos);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* s = scratch.getWritePointer(ch);
            if (canRun && src[ch] != nullptr)
                std::memcpy(s, src[ch] + pos, sizeof(float) * len);
            else
                juce::FloatVectorOperations::clear(s, (int) len);
        }
        if (canRun)
        {
            view.setDataToReferTo(scratch.getArrayOfWritePointers(), 2, 0, (int) len);
            processor->processBlock(view, noMidi);
        }
        for (int ch = 0; ch < 2; ++ch)
            if (out[ch] != nullptr && (ch == 0 || out[1] != out[0]))
                std::memcpy(out[ch] + pos, scratch.getReadPointer(ch), sizeof(float) * len);
        pos += len;
    }
}

uint32_t Instance::tailSamples() const noexcept
{
    if (processor == nullptr)
        return 0;
    const double seconds = processor->getTailLengthSeconds();
    // Before the first activation the tail is given at 48 kHz.
    const double prepared = processor->getSampleRate();
    const double rate = prepared > 0.0 ? prepared : 48000.0;
    if (std::isnan(seconds) || seconds <= 0.0)
        return 0;
    const double samples = seconds * rate;
    if (!std::isfinite(samples) || samples >= (double) INT32_MAX)
        return (uint32_t) INT32_MAX; // infinite
    return (uint32_t) std::llround(samples);
}

// ---- Parameters ------------------------------------------------------------------
const Instance::Parameter* Instance::findParameter(clap_id id) const noexcept
{
    const auto it = std::lower_bound(entryOfId.begin(), entryOfId.end(), std::make_pair(id, -1));
    if (it == entryOfId.end() || it->first != id)
        return nullptr;
    return &parameters[(size_t) it->second];
}

double Instance::toPlain(const Parameter& e, float normalised) noexcept
{
    return e.ranged != nullptr ? (double) e.ranged->convertFrom0to1(normalised) : (double) normalised;
}

float Instance::toNormalised(const Parameter& e, double plain) noexcept
{
    if (e.ranged == nullptr)
        return (float) juce::jlimit(0.0, 1.0, plain);
    const auto& range = e.ranged->getNormalisableRange();
    float v = juce::jlimit(range.start, range.end, (float) plain);
    // CLAP reads a stepped value by cutting it to an integer; the framework
    // would round it to the nearest step instead.
    if (e.stepped)
        v = std::trunc(v);
    return juce::jlimit(0.0f, 1.0f, e.ranged->convertTo0to1(v));
}

bool Instance::paramInfo(uint32_t index, clap_param_info* info) const
{
    if (info == nullptr || index >= parameters.size())
        return false;
    const Parameter& e = parameters[index];
    *info = {};
    info->id = e.id;
    info->cookie = nullptr; // ids are looked up; host pointers are never trusted

    uint32_t flags = 0;
    if (e.param->isAutomatable())
        flags |= CLAP_PARAM_IS_AUTOMATABLE;
    if (e.stepped)
        flags |= CLAP_PARAM_IS_STEPPED;
    if (dynamic_cast<const juce::AudioParameterChoice*>(e.param) != nullptr)
        flags |= CLAP_PARAM_IS_ENUM;
    if (e.isBypass)
        flags |= CLAP_PARAM_IS_BYPASS;
    info->flags = flags;

    copyText(info->name, sizeof(info->name), e.param->getName((int) CLAP_NAME_SIZE - 1));
    info->module[0] = '\0';
    if (e.ranged != nullptr)
    {
        const auto& range = e.ranged->getNormalisableRange();
        info->min_value = range.start;
        info->max_value = range.end;
    }
    else
    {
        info->min_value = 0.0;
        info->max_value = 1.0;
    }
    info->default_value = toPlain(e, e.param->getDefaultValue());
    return true;
}

bool Instance::paramValue(clap_id id, double* out) const
{
    const Parameter* e = findParameter(id);
    if (e == nullptr || out == nullptr)
        return false;
    *out = toPlain(*e, e->param->getValue());
    return true;
}

bool Instance::valueToText(clap_id id, double value, char* out, uint32_t capacity) const
{
    const Parameter* e = findParameter(id);
    if (e == nullptr || out == nullptr || capacity == 0 || !std::isfinite(value))
        return false;
    copyText(out, capacity, e->param->getText(toNormalised(*e, value), (int) capacity - 1));
    return true;
}

bool Instance::textToValue(clap_id id, const char* text, double* out) const
{
    const Parameter* e = findParameter(id);
    if (e == nullptr || text == nullptr || out == nullptr)
        return false;
    // A typo is refused, so the host leaves the parameter as it is.
    const auto typed = juce::String::fromUTF8(text);
    if (!quorvel::params::namesValue(*e->param, typed))
        return false;
    const float normalised = e->param->getValueForText(typed);
    if (!std::isfinite(normalised))
        return false;
    *out = toPlain(*e, juce::jlimit(0.0f, 1.0f, normalised));
    return true;
}

void Instance::applyParameterEvent(const clap_event_header& h)
{
    if (h.space_id != CLAP_CORE_EVENT_SPACE_ID || h.type != CLAP_EVENT_PARAM_VALUE
        || h.size < sizeof(clap_event_param_value))
        return;
    const auto& ev = reinterpret_cast<const clap_event_param_value&>(h);
    const Parameter* e = findParameter(ev.param_id);
    if (e == nullptr || !std::isfinite(ev.value))
        return;
    const float normalised = toNormalised(*e, ev.value);
    if (e->param->getValue() == normalised)
        return;
    const FlagScope fromHost(applyingHostChange);
    e->param->setValueNotifyingHost(normalised);
}

void Instance::applyAllEvents(const clap_input_events* in)
{
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return;
    const uint32_t count = in->size(in);
    for (uint32_t k = 0; k < count; ++k)
        if (const clap_event_header* h = in->get(in, k))
            applyParameterEvent(*h);
}

void Instance::flush(const clap_input_events* in, const clap_output_events* out)
{
    if (!initialised)
        return;
    const FlagScope audio(insideAudioCall, active);
    applyAllEvents(in);
    sendOutgoing(out);
}

void Instance::sendOutgoing(const clap_output_events* out)
{
    if (out == nullptr || out->try_push == nullptr)
        return;
    flushRequested = false;

    auto push = [&](const OutgoingChange& c) {
        const Parameter& e = parameters[(size_t) c.entry];
        if (c.kind == OutgoingChange::Kind::value)
        {
            clap_event_param_value ev {};
            ev.header = { sizeof(ev), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            ev.param_id = e.id;
            ev.cookie = nullptr;
            ev.note_id = -1;
            ev.port_index = -1;
            ev.channel = -1;
            ev.key = -1;
            ev.value = toPlain(e, c.normalised);
            return out->try_push(out, &ev.header);
        }
        clap_event_param_gesture ev {};
        const uint16_t type = c.kind == OutgoingChange::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                           : CLAP_EVENT_PARAM_GESTURE_END;
        ev.header = { sizeof(ev), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
        ev.param_id = e.id;
        return out->try_push(out, &ev.header);
    };

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    outgoingFifo.prepareToRead(outgoingFifo.getNumReady(), start1, size1, start2, size2);
    int sent = 0;
    bool full = false;
    for (int i = 0; i < size1 && !full; ++i, ++sent)
        full = !push(outgoing[(size_t) (start1 + i)]);
    for (int i = 0; i < size2 && !full; ++i, ++sent)
        full = !push(outgoing[(size_t) (start2 + i)]);
    if (full)
        --sent; // the one that did not fit stays queued
    outgoingFifo.finishedRead(sent);

    for (size_t i = 0; !full && i < parameters.size(); ++i)
        if (valueOverflow[i].exchange(false))
            if (!push({ OutgoingChange::Kind::value, (int) i, parameters[i].param->getValue() }))
            {
                valueOverflow[i] = true;
                full = true;
            }
}

void Instance::queueOutgoing(OutgoingChange change)
{
    if (change.entry < 0 || change.entry >= (int) parameters.size())
        return;
    {
        const juce::SpinLock::ScopedLockType lock(outgoingWriteLock);
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        outgoingFifo.prepareToWrite(1, start1, size1, start2, size2);
        if (size1 + size2 == 1)
        {
            outgoing[(size_t) (size1 == 1 ? start1 : start2)] = change;
            outgoingFifo.finishedWrite(1);
        }
        else if (change.kind == OutgoingChange::Kind::value)
        {
            valueOverflow[(size_t) change.entry] = true;
        }
    }
    if (!insideAudioCall)
        requestFlush();
}

void Instance::requestFlush()
{
    // While the host is processing, the next block carries the changes anyway;
    // one request stands until the next flush or block sends them.
    if (!processing && hostParams != nullptr && hostParams->request_flush != nullptr
        && !flushRequested.exchange(true))
        hostParams->request_flush(host);
}

void Instance::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue)
{
    if (!applyingHostChange)
        queueOutgoing({ OutgoingChange::Kind::value, index, newValue });
}

void Instance::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    queueOutgoing({ OutgoingChange::Kind::gestureBegin, index, 0.0f });
}

void Instance::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    queueOutgoing({ OutgoingChange::Kind::gestureEnd, index, 0.0f });
}

void Instance::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details)
{
    // A new latency only reaches the host through a fresh activation.
    if (details.latencyChanged && host->request_restart != nullptr)
        host->request_restart(host);
}

// ---- State ---------------------------------------------------------------------
bool Instance::saveState(const clap_ostream* stream)
{
    if (!initialised || stream == nullptr || stream->write == nullptr)
        return false;
    juce::MemoryBlock blob;
    processor->getStateInformation(blob);

    const auto* data = static_cast<const char*>(blob.getData());
    uint64_t left = blob.getSize();
    while (left > 0)
    {
        const int64_t written = stream->write(stream, data, left);
        // A stream that takes nothing would never finish; one that claims more
        // than it was given is broken.
        if (written <= 0 || (uint64_t) written > left)
            return false;
        data += written;
        left -= (uint64_t) written;
    }
    return true;
}

bool Instance::loadState(const clap_istream* stream)
{
    if (!initialised || stream == nullptr || stream->read == nullptr)
        return false;

    // A vector grows geometrically: a stream that hands over a few bytes a
    // call must not cost one reallocation per call.
    std::vector<char> blob;
    char chunk[4096];
    for (;;)
    {
        const int64_t got = stream->read(stream, chunk, sizeof(chunk));
        if (got == 0)
            break;
        if (got < 0 || (uint64_t) got > sizeof(chunk) || blob.size() + (size_t) got > maxStateBytes)
            return false;
        blob.insert(blob.end(), chunk, chunk + got);
    }
    if (blob.empty())
        return false;

    // Only a whole saved state of ours is handed on, checked the way the
    // workspace checks it: the bytes come from outside, and the framework's
    // parser must never see a hostile nesting or a cut-off text.
    if (!Workspace::isStateBlob(blob.data(), blob.size()))
        return false;

    // The restore is complete when setStateInformation returns, and none of
    // it goes to the host as the plug-in's own edit: the host asked for these
    // values, and a host in an automation write mode would record them. A
    // host with the parameters extension reads them again on rescan; any
    // other reads them with get_value.
    {
        const FlagScope fromHost(applyingHostChange);
        processor->setStateInformation(blob.data(), (int) blob.size());
    }
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

// ---- C callbacks -----------------------------------------------------------------
bool Instance::cInit(const clap_plugin* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    try
    {
        return self->init();
    }
    catch (...)
    {
        return false;
    }
}

void Instance::cDestroy(const clap_plugin* p)
{
    delete from(p);
}

bool Instance::cActivate(const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFramesCount)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    try
    {
        return self->activate(rate, minFrames, maxFramesCount);
    }
    catch (...)
    {
        return false;
    }
}

void Instance::cDeactivate(const clap_plugin* p)
{
    if (auto* self = from(p))
        self->deactivate();
}

bool Instance::cStartProcessing(const clap_plugin* p)
{
    auto* self = from(p);
    if (self == nullptr || !self->active)
        return false;
    self->processing = true;
    return true;
}

void Instance::cStopProcessing(const clap_plugin* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    self->processing = false;
    // Changes queued for the next block would wait for a block that may never
    // come; request_callback is the one call the audio thread may make.
    if (self->hasOutgoing() && self->host != nullptr && self->host->request_callback != nullptr
        && !self->flushWantedOnMain.exchange(true))
        self->host->request_callback(self->host);
}

void Instance::cReset(const clap_plugin* p)
{
    if (auto* self = from(p); self != nullptr && self->processor != nullptr)
        self->processor->reset();
}

clap_process_status Instance::cProcess(const clap_plugin* p, const clap_process* process)
{
    auto* self = from(p);
    if (self == nullptr || process == nullptr)
        return CLAP_PROCESS_ERROR;
    return self->process(*process);
}

const void* Instance::cGetExtension(const clap_plugin*, const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0)
        return &audioPortsExtension;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &paramsExtension;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &stateExtension;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0)
        return &latencyExtension;
    if (std::strcmp(id, CLAP_EXT_TAIL) == 0)
        return &tailExtension;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &EditorWindow::extension;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &LoopClient::timerExtension;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        return &LoopClient::fdExtension;
    return nullptr;
}

void Instance::cOnMainThread(const clap_plugin* p)
{
    auto* self = from(p);
    if (self == nullptr)
        return;
    if (self->loopClient != nullptr)
        self->loopClient->onMainThread();
    if (!self->flushWantedOnMain.exchange(false))
        return;
    if (self->hasOutgoing())
        self->requestFlush();
}

bool Instance::hasOutgoing() const noexcept
{
    if (outgoingFifo.getNumReady() > 0)
        return true;
    for (size_t i = 0; i < parameters.size(); ++i)
        if (valueOverflow[i].load())
            return true;
    return false;
}

uint32_t Instance::cPortsCount(const clap_plugin*, bool)
{
    return 1;
}

bool Instance::cPortsGet(const clap_plugin*, uint32_t index, bool isInput, clap_audio_port_info* info)
{
    if (index != 0 || info == nullptr)
        return false;
    *info = {};
    info->id = 0;
    copyText(info->name, sizeof(info->name), isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = 0; // the input and output of id 0 may share memory
    return true;
}

uint32_t Instance::cParamsCount(const clap_plugin* p)
{
    auto* self = from(p);
    return self != nullptr ? (uint32_t) self->parameters.size() : 0;
}

bool Instance::cParamsInfo(const clap_plugin* p, uint32_t index, clap_param_info* info)
{
    auto* self = from(p);
    return self != nullptr && self->paramInfo(index, info);
}

bool Instance::cParamsValue(const clap_plugin* p, clap_id id, double* out)
{
    auto* self = from(p);
    return self != nullptr && self->paramValue(id, out);
}

bool Instance::cParamsValueToText(const clap_plugin* p, clap_id id, double value, char* out, uint32_t capacity)
{
    auto* self = from(p);
    return self != nullptr && self->valueToText(id, value, out, capacity);
}

bool Instance::cParamsTextToValue(const clap_plugin* p, clap_id id, const char* text, double* out)
{
    auto* self = from(p);
    return self != nullptr && self->textToValue(id, text, out);
}

void Instance::cParamsFlush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out)
{
    if (auto* self = from(p))
        self->flush(in, out);
}

bool Instance::cStateSave(const clap_plugin* p, const clap_ostream* stream)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    try
    {
        return self->saveState(stream);
    }
    catch (...)
    {
        return false;
    }
}

bool Instance::cStateLoad(const clap_plugin* p, const clap_istream* stream)
{
    auto* self = from(p);
    if (self == nullptr)
        return false;
    try
    {
        return self->loadState(stream);
    }
    catch (...)
    {
        return false;
    }
}

uint32_t Instance::cLatencyGet(const clap_plugin* p)
{
    auto* self = from(p);
    if (self == nullptr || self->processor == nullptr)
        return 0;
    return (uint32_t) juce::jmax(0, self->processor->getLatencySamples());
}

uint32_t Instance::cTailGet(const clap_plugin* p)
{
    auto* self = from(p);
    return self != nullptr ? self->tailSamples() : 0;
}

const clap_plugin_audio_ports Instance::audioPortsExtension { cPortsCount, cPortsGet };
const clap_plugin_params Instance::paramsExtension { cParamsCount,       cParamsInfo,        cParamsValue,
                                                     cParamsValueToText, cParamsTextToValue, cParamsFlush };
const clap_plugin_state Instance::stateExtension { cStateSave, cStateLoad };
const clap_plugin_latency Instance::latencyExtension { cLatencyGet };
const clap_plugin_tail Instance::tailExtension { cTailGet };
} // namespace quorvel::clap
