#include "host/framework/function_base.h"

#include <ranges>

#include "host/data/feature_dataset.h"
#include "host/data/joined_commits.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/read_notices.h"
#include "host/data/run_outputs.h"
#include "host/framework/messages.h"
#include "host/framework/parameter_info_failure.h"
#include "host/framework/raster_status_event.h"
#include "platform/call_poll.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

/// Turns whatever `work` of the tool titled `tool` throws into an error message and a status.
HRESULT CheckForErrors(StringView tool, GPMessages& messages, const std::function<HRESULT()>& work) {
    const FaultingTool faulting(tool);
    try {
        return work();
    } catch (const Error& error) {
        messages.Add(MessageType::Error, error.GetMessage());
        return Failed(error.Status()) ? error.Status() : E_FAIL;
    } catch (const std::bad_alloc&) {
        messages.Add(MessageType::Error, msg::OutOfMemory());
        return E_OUTOFMEMORY;
    } catch (const std::exception& error) {
        messages.Add(MessageType::Error, UnexpectedFailure(error));
    } catch (...) {
        messages.Add(MessageType::Error, msg::InternalFault(tool, ""));
    }
    return E_FAIL;
}

thread_local Message t_parameterInfoFailure;

/// Has messages of the run name the datasets that its inputs and outputs name as the user gave them.
void NameDatasetsAsGiven(const ParameterList& parameters) {
    for (const Parameter& parameter : parameters) {
        if (parameter.type == ParameterType::Derived)
            continue;
        for (const Value& member : parameter.value.Members()) {
            const auto* dataset = member.As<DatasetValue>();
            if (!dataset || dataset->isLayerName)
                continue;
            PathsAsGiven::Add(dataset->path, dataset->AsGiven(member.Text()));
            if (dataset->element)
                PathsAsGiven::Add(dataset->element->path, dataset->AsGiven(member.Text()));
        }
    }
}

/// A derived output that the tool set to the full path of a dataset that a parameter names is shown as the user gave
/// it, as its input is.
void ShowDerivedOutputsAsGiven(ParameterList& parameters) {
    for (Parameter& parameter : parameters) {
        const auto* dataset = parameter.value.As<DatasetValue>();
        if (parameter.type != ParameterType::Derived || !dataset || dataset->isLayerName ||
            parameter.value.Text() != dataset->path)
            continue;
        size_t known = 0;
        const std::optional<String> given = PathsAsGiven::AsGiven(dataset->path, &known);
        if (!given || known != dataset->path.size())
            continue;
        parameter.text = *given;
        parameter.value = Value(parameter.value).WithText(*given);
    }
}

}  // namespace

Message ParameterInfoFailure() {
    return t_parameterInfoFailure;
}

HRESULT GPFunctionBase::ParameterInfo(ParameterList* parameters) {
    if (!parameters)
        return E_POINTER;
    GPMessages unheard;
    const HRESULT status = CheckForErrors(Info().title, unheard, [&] {
        ParameterList fresh;
        ParameterListBuilder builder(fresh);
        ParameterInfo(builder);
        *parameters = std::move(fresh);
        return S_OK;
    });
    const GPMessage* failure = unheard.FirstError();
    t_parameterInfoFailure = failure ? Message{failure->id, failure->text} : Message();
    return status;
}

HRESULT GPFunctionBase::UpdateParameters(ParameterList* parameters, const Environment* environment,
                                         GPMessages* messages) {
    return RunValidationStep(parameters, true, environment, messages, [this](Validation& validation) {
        validation.ReadAll();
        UpdateParameters(validation);
    });
}

HRESULT GPFunctionBase::Validate(ParameterList* parameters, bool updateValues, const Environment* environment,
                                 GPMessages* messages) {
    return RunValidationStep(parameters, updateValues, environment, messages, [&](Validation& validation) {
        for (Parameter& parameter : *parameters)
            parameter.message.reset();
        validation.ReadAll();
        Validate(validation);
        if (!validation.HasRunInternalValidate())
            validation.InternalValidate();
        CheckOutputCells(validation);
    });
}

std::optional<RasterCells> GPFunctionBase::OutputCells(const Validation&, int) const {
    return std::nullopt;
}

void GPFunctionBase::CheckOutputCells(Validation& validation) const {
    const ParameterList& parameters = validation.Parameters();
    for (int index = 0; index < std::ssize(parameters); ++index) {
        if (validation.HasError())
            return;
        const Parameter& parameter = parameters[index];
        // A derived output too, such as a raster that a location and a name make.
        if (parameter.direction != Direction::Output || !validation.Has(index))
            continue;
        try {
            const std::optional<RasterCells> cells = OutputCells(validation, index);
            if (!cells)
                continue;
            if (std::optional<Message> misfit = CellsMisfit(validation.Path(index), *cells))
                validation.SetBadParameter(index, *misfit);
        } catch (const Error& error) {
            // What cannot be told before the run, such as of an input that is yet to be made, is found by the write.
            if (error.IsCancellation())
                throw;
        }
    }
}

HRESULT GPFunctionBase::UpdateMessages(ParameterList* parameters, const Environment* environment,
                                       GPMessages* messages) {
    return RunValidationStep(parameters, false, environment, messages,
                             [this](Validation& validation) { UpdateMessages(validation); });
}

HRESULT GPFunctionBase::RunValidationStep(ParameterList* parameters, bool updateValues, const Environment* environment,
                                          GPMessages* messages, const std::function<void(Validation&)>& step) {
    if (!parameters || !environment || !messages)
        return E_POINTER;
    if (!m_judged)
        m_judged = std::make_shared<ReadNotices>();
    const ReadNotices::Judging judging(m_judged);
    const CallHolds::Scope holding(m_held);
    const PathsAsGiven given;
    return CheckForErrors(Info().title, *messages, [&] {
        Validation validation(*parameters, *environment, updateValues);
        validation.m_toolName = Info().Name();
        validation.m_kept = &m_kept;
        step(validation);
        // A call that is refused here has no run to say what reading passed over, which may be why it is refused.
        const bool refused = std::ranges::any_of(*parameters, [](const Parameter& parameter) {
            return parameter.message && parameter.message->type == MessageType::Error;
        });
        for (const Message& notice : refused ? m_judged->Take() : std::vector<Message>())
            messages->Add(MessageType::Warning, notice);
        return S_OK;
    });
}

HRESULT GPFunctionBase::Execute(ParameterList* parameters, ITrackCancel* tracker, const Environment* environment,
                                GPMessages* messages) {
    if (!parameters || !environment || !messages)
        return E_POINTER;
    // What validation kept is for this run alone.
    const struct Forget {
        KeptForRun& kept;
        std::shared_ptr<ReadNotices>& judged;
        CallHolds& held;
        ~Forget() {
            kept.Clear();
            judged.reset();
            held.Clear();
        }
    } forget{m_kept, m_judged, m_held};
    const CallHolds::Scope holding(m_held);
    // Its error too names them as the user gave them.
    const PathsAsGiven given;
    NameDatasetsAsGiven(*parameters);
    return CheckForErrors(Info().title, *messages, [&] {
        // A run that fails takes back the outputs that it published before, and they go before its error is told.
        RunOutputs published;
        // What the reads of the run, and of the runs that it starts, pass over is said once, when the run that started
        // the others is done, so that a run started without its warnings keeps none of them from the user.
        const ReadNotices::Scope notices;
        if (m_judged) {
            for (const Message& notice : m_judged->Take())
                notices.Notices().Post(notice);
        }
        Execution run(*parameters, *environment, tracker, *messages);
        run.m_kept = &m_kept;
        const CallPollScope cancel(run.Poller(), ShownBy(tracker));
        // Every new raster of the run that its tool compresses in no way of its own is compressed as the setting says.
        const RunRasterCompressionScope compression(environment->Get(GPEnvConstants::c_compression).Text());
        const BroadcastRasterStatusEvent rasterStatus(tracker);
        // Its edits take effect with its outputs.
        const ParameterList& list = run.Parameters();
        StringArray outputStores;
        for (int at = 0; at < static_cast<int>(std::ssize(list)); ++at) {
            if (list[at].direction == Direction::Output && list[at].type != ParameterType::Derived && run.Has(at)) {
                std::error_code unknown;
                const std::filesystem::path store = std::filesystem::weakly_canonical(
                    std::filesystem::absolute(String(GPCatalogPath(run.Path(at)).WorkspacePath())), unknown);
                if (std::ranges::find(outputStores, store.string()) == outputStores.end())
                    outputStores.push_back(store.string());
            }
        }
        const MayJoinOthers edits(!outputStores.empty(), outputStores);
        // A run that fails says them too, before its error.
        const auto tell = [&] {
            if (notices.Owns())
                for (const Message& notice : notices.Notices().Take())
                    run.Warn(notice);
        };
        try {
            run.CheckTrackCancel();
            Execute(run);
        } catch (...) {
            tell();
            throw;
        }
        tell();
        if (run.HasFailed())
            return E_FAIL;
        run.PublishWaiting();
        run.PublishHeld();
        // A derived output that the tool set while the change that made its dataset was still to take effect, in a
        // store that shows a dataset only once it is published, such as a .gdb, is read again now that it has.
        for (int at = 0; at < static_cast<int>(std::ssize(*parameters)); ++at) {
            const Parameter& parameter = (*parameters)[at];
            if (const auto* dataset = parameter.value.As<DatasetValue>();
                parameter.type == ParameterType::Derived && dataset && !dataset->failure.empty()) {
                try {
                    static_cast<ParameterValues&>(run).Read(at);
                } catch (const Error&) {
                    // One that still cannot be read, or a cancel now, with the outputs in place, keeps the value as
                    // it was read; so does one that memory stops.
                } catch (const std::bad_alloc&) {
                }
            }
        }
        ShowDerivedOutputsAsGiven(*parameters);
        published.Keep();
        return S_OK;
    });
}

}  // namespace kessaline
