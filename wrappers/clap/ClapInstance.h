#pragma once

#include "wrappers/clap/ClapAbi.h"
#include "wrappers/clap/ClapGui.h"
#include "wrappers/clap/ClapLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quorvel::clap
{
extern const clap_plugin_descriptor descriptor;

// Stable CLAP id of a parameter: 32-bit FNV-1a of its identifier text, so that
// saved automation keeps its target whatever order the parameters are listed in.
clap_id parameterClapId(const juce::String& identifier) noexcept;

// One plug-in instance: the processor from the product's factory function,
// driven through the CLAP callbacks. The clap_plugin handed to the host is a
// member; its plugin_data points back here.
class Instance final : private juce::AudioProcessorListener
{
public:
    explicit Instance(const clap_host* host);
    ~Instance() override;

    const clap_plugin* plugin() const noexcept { return &clapPlugin; }
    static Instance* from(const clap_plugin* p) noexcept;

    // The message loop's share of this instance and the window; null before init.
    LoopClient* loop() const noexcept { return loopClient.get(); }
    EditorWindow* editorWindow() const noexcept { return window.get(); }
    juce::AudioProcessor* audioProcessor() const noexcept { return processor.get(); }

private:
    struct Parameter
    {
        clap_id id = CLAP_INVALID_ID;
        juce::AudioProcessorParameter* param = nullptr;
        juce::RangedAudioParameter* ranged = nullptr; // null when the parameter has no range
        bool isBypass = false;
        bool stepped = false; // whole steps only (choices, switches, bypass)
    };

    // A change made inside the plug-in (window, state restore), waiting to be
    // told to the host from the next process or flush call.
    struct OutgoingChange
    {
        enum class Kind : uint8_t { value, gestureBegin, gestureEnd };
        Kind kind = Kind::value;
        int entry = -1;
        float normalised = 0.0f;
    };

    // Lifecycle
    bool init();
    bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    clap_process_status process(const clap_process& p);

    // Parameters
    const Parameter* findParameter(clap_id id) const noexcept;
    static double toPlain(const Parameter& e, float normalised) noexcept;
    static float toNormalised(const Parameter& e, double plain) noexcept;
    bool paramInfo(uint32_t index, clap_param_info* info) const;
    bool paramValue(clap_id id, double* out) const;
    bool valueToText(clap_id id, double value, char* out, uint32_t capacity) const;
    bool textToValue(clap_id id, const char* text, double* out) const;
    void applyParameterEvent(const clap_event_header& h);
    void applyAllEvents(const clap_input_events* in);
    void flush(const clap_input_events* in, const clap_output_events* out);
    void sendOutgoing(const clap_output_events* out);
    void queueOutgoing(OutgoingChange change);
    void requestFlush(); // never from inside an audio call
    bool hasOutgoing() const noexcept;

    // Audio
    void runSegment(const clap_process& p, uint32_t start, uint32_t length);
    uint32_t tailSamples() const noexcept;

    // State
    bool saveState(const clap_ostream* stream);
    bool loadState(const clap_istream* stream);

    // juce::AudioProcessorListener: changes from inside the plug-in.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;

    // The C callbacks.
    static bool cInit(const clap_plugin*);
    static void cDestroy(const clap_plugin*);
    static bool cActivate(const clap_plugin*, double, uint32_t, uint32_t);
    static void cDeactivate(const clap_plugin*);
    static bool cStartProcessing(const clap_plugin*);
    static void cStopProcessing(const clap_plugin*);
    static void cReset(const clap_plugin*);
    static clap_process_status cProcess(const clap_plugin*, const clap_process*);
    static const void* cGetExtension(const clap_plugin*, const char*);
    static void cOnMainThread(const clap_plugin*);

    static uint32_t cPortsCount(const clap_plugin*, bool isInput);
    static bool cPortsGet(const clap_plugin*, uint32_t index, bool isInput, clap_audio_port_info* info);
    static uint32_t cParamsCount(const clap_plugin*);
    static bool cParamsInfo(const clap_plugin*, uint32_t index, clap_param_info* info);
    static bool cParamsValue(const clap_plugin*, clap_id id, double* out);
    static bool cParamsValueToText(const clap_plugin*, clap_id id, double value, char* out, uint32_t capacity);
    static bool cParamsTextToValue(const clap_plugin*, clap_id id, const char* text, double* out);
    static void cParamsFlush(const clap_plugin*, const clap_input_events* in, const clap_output_events* out);
    static bool cStateSave(const clap_plugin*, const clap_ostream* stream);
    static bool cStateLoad(const clap_plugin*, const clap_istream* stream);
    static uint32_t cLatencyGet(const clap_plugin*);
    static uint32_t cTailGet(const clap_plugin*);

    static const clap_plugin_audio_ports audioPortsExtension;
    static const clap_plugin_params paramsExtension;
    static const clap_plugin_state stateExtension;
    static const clap_plugin_latency latencyExtension;
    static const clap_plugin_tail tailExtension;

    clap_plugin clapPlugin {};
    const clap_host* host = nullptr;
    const clap_host_params* hostParams = nullptr;
    const clap_host_tail* hostTail = nullptr;

    // The framework's message manager lives on the host's main thread for as
    // long as any instance does (the initialiser counts its users).
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<LoopClient> loopClient;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<EditorWindow> window;

    // In the processor's parameter order, so a processor parameter index is
    // also the entry's index here.
    std::vector<Parameter> parameters;
    std::vector<std::pair<clap_id, int>> entryOfId; // sorted by id

    static constexpr int outgoingCapacity = 2048;
    juce::AbstractFifo outgoingFifo { outgoingCapacity };
    std::vector<OutgoingChange> outgoing = std::vector<OutgoingChange>(outgoingCapacity);
    juce::SpinLock outgoingWriteLock;
    // When the queue is full a value change is only marked here and its
    // current value sent later, so the host never misses a final value.
    std::unique_ptr<std::atomic<bool>[]> valueOverflow;
    std::atomic<bool> flushRequested { false };
    // Set when processing stops with changes still queued: the main thread
    // then asks the host for the flush the audio thread could not ask for.
    std::atomic<bool> flushWantedOnMain { false };

    juce::AudioBuffer<float> scratch;   // for hosts whose buffers are not two channels
    juce::AudioBuffer<float> view;      // refers to the host's buffers, no data of its own
    juce::MidiBuffer noMidi;
    bool initialised = false;
    bool active = false;
    std::atomic<bool> processing { false };
    uint32_t lastTail = 0;

    JUCE_DECLARE_NON_COPYABLE(Instance)
};
} // namespace quorvel::clap
