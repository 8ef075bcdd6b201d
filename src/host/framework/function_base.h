#pragma once

#include "host/data/call_holds.h"
#include "host/data/raster/pixel_type.h"
#include "host/data/read_notices.h"
#include "host/framework/execution.h"
#include "host/framework/toolbox.h"
#include "host/framework/validation.h"
#include "platform/unknown.h"

namespace kessaline {

/// What names and describes a tool.
struct ToolInfo {
    StringView className;
    Guid classId;
    Toolbox toolbox;
    StringView title;
    /// One or two sentences on what the tool does, for `kessaline help`.
    StringView summary;

    /// The registered name: the title without its blanks and hyphens.
    String Name() const { return ReplaceAll(ReplaceAll(title, " ", ""), "-", ""); }
};

/// A tool, as the application sees it. No operation throws; a null pointer, other than the tracker, is E_POINTER.
class IGPFunction2 : public IUnknown {
public:
    static constexpr Guid c_iid = "371DD95A-3B31-4BCB-8429-51C0B7D404EE"_guid;

    virtual const ToolInfo& Info() const = 0;
    /// A new list with the default values.
    virtual HRESULT ParameterInfo(ParameterList* parameters) = 0;
    /// The three steps of validation leave their findings on the parameters. They fail only when they cannot be
    /// carried out, and then say why in `messages`.
    virtual HRESULT UpdateParameters(ParameterList* parameters, const Environment* environment,
                                     GPMessages* messages) = 0;
    virtual HRESULT Validate(ParameterList* parameters, bool updateValues, const Environment* environment,
                             GPMessages* messages) = 0;
    virtual HRESULT UpdateMessages(ParameterList* parameters, const Environment* environment, GPMessages* messages) = 0;
    /// Succeeds only when all the work was done; a failure always comes with an error in `messages`.
    virtual HRESULT Execute(ParameterList* parameters, ITrackCancel* tracker, const Environment* environment,
                            GPMessages* messages) = 0;
};

/// The frame of every tool: it turns the interface's pointers and statuses into references and exceptions.
class GPFunctionBase : public IGPFunction2 {
public:
    HRESULT ParameterInfo(ParameterList* parameters) final;
    HRESULT UpdateParameters(ParameterList* parameters, const Environment* environment, GPMessages* messages) final;
    HRESULT Validate(ParameterList* parameters, bool updateValues, const Environment* environment,
                     GPMessages* messages) final;
    HRESULT UpdateMessages(ParameterList* parameters, const Environment* environment, GPMessages* messages) final;
    HRESULT Execute(ParameterList* parameters, ITrackCancel* tracker, const Environment* environment,
                    GPMessages* messages) final;

protected:
    virtual void ParameterInfo(ParameterListBuilder& list) const = 0;
    virtual void UpdateParameters(Validation&) {}
    virtual void Validate(Validation&) {}
    virtual void UpdateMessages(Validation&) {}
    virtual void Execute(Execution& run) = 0;
    /// The bands and pixel type of the raster that the output `parameter` is to be, where they are known before the
    /// run; none where the output is no raster, or they are not known. Asked once validation finds no error, so that
    /// an output whose format cannot hold them is refused before any work is done.
    virtual std::optional<RasterCells> OutputCells(const Validation&, int parameter) const;

private:
    /// What validation opened for the run, until the run ends.
    KeptForRun m_kept;
    /// What reading data told while the parameters were judged, for the run of this call alone.
    std::shared_ptr<ReadNotices> m_judged;
    /// What the stores opened while the parameters were judged and the call ran, until the run ends.
    CallHolds m_held;

    /// Refuses each raster output whose format cannot hold the cells that `OutputCells` says it is to have.
    void CheckOutputCells(Validation& validation) const;
    HRESULT RunValidationStep(ParameterList* parameters, bool updateValues, const Environment* environment,
                              GPMessages* messages, const std::function<void(Validation&)>& step);
};

}  // namespace kessaline
