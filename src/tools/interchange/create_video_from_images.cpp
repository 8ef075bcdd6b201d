/*
 * Turns the images of a folder into a video, adding them one by one. Validate and Execute both
 * gather the images through ImagesIn, which sorts them so that numbered names follow their
 * numbers, and both insist on at least two. Execute then picks the codec, works out the frame
 * rate, and reads and adds each image in turn, so that the decoded images needn't be held
 * together. The video is written through a stage and published under its own name once it is
 * finished.
 */
#include <cmath>
#include <filesystem>

#include "host/data/files/file_stage.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_store.h"
#include "host/video/video_writer.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/interchange/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// The last digit stays even if it is zero, so "000" becomes "0" and not an empty text.
StringView TrimLeadingZeros(StringView digits) {
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

/// "img2" before "img10": runs of digits compare by their value.
bool NaturallyBefore(const String& a, const String& b) {
    // The two positions move separately, since runs of digits of equal value can differ in length,
    // as 007 and 7 do.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Numbers are compared only where both names have a digit; a digit against a letter goes
        // by character below.
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            const size_t i0 = i, j0 = j;
            while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i])))
                ++i;
            while (j < b.size() && std::isdigit(static_cast<unsigned char>(b[j])))
                ++j;
            const StringView x = TrimLeadingZeros(StringView(a).substr(i0, i - i0));
            const StringView y = TrimLeadingZeros(StringView(b).substr(j0, j - j0));
            // Without leading zeros the longer run is the greater number, so 2 comes before 10 by
            // length, and 12 before 15 by its digits. Nothing is converted to an integer, so a
            // long run can't overflow.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            continue;
        }
        const int x = std::tolower(static_cast<unsigned char>(a[i])),
                  y = std::tolower(static_cast<unsigned char>(b[j]));
        if (x != y)
            return x < y;
        ++i, ++j;
    }
    // At least one name has run out. The one with less left comes first, so "img" precedes "img2";
    // names that differ only in case or leading zeros count as equal.
    return a.size() - i < b.size() - j;
}

/// The images of the format in the folder, in the natural order of their names.
std::vector<fs::path> ImagesIn(const fs::path& folder, StringView format) {
    // Any format other than JPG means .bmp, and files ending in .jpeg are not picked up.
    const StringView extension = EqualsNoCase(format, "JPG") ? ".jpg" : ".bmp";
    std::vector<fs::path> images;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception, and the callers then report too few images.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file() && EqualsNoCase(entry.path().extension().string(), extension))
            images.push_back(entry.path());
    std::sort(images.begin(), images.end(),
              [](const fs::path& x, const fs::path& y) { return NaturallyBefore(x.filename(), y.filename()); });
    return images;
}

/// The red, green and blue bytes of an image; one band is grey.
std::vector<uint8_t> ReadRgb(const fs::path& image, int& width, int& height) {
    const RasterDataset dataset = RasterDataset::Open(image.string());
    const std::unique_ptr<RasterStore> store = dataset.OpenStore();
    width = static_cast<int>(dataset.Grid().columns);
    height = static_cast<int>(dataset.Grid().rows);
    const CellWindow window{0, 0, width, height};
    std::vector<double> band(static_cast<size_t>(window.CellCount()));
    std::vector<uint8_t> rgb(band.size() * 3);
    // The band buffer is kept from one pass to the next. For a single band, passes 1 and 2 read
    // nothing and repeat band 0, which makes the grey; an image with two bands gets its second as
    // blue as well.
    for (int b = 0; b < 3; ++b) {
        if (b < dataset.BandCount())
            store->Read(b, window, band.data());
        // Values are cut to the range of a byte, not scaled to it: 300 becomes 255. The colours
        // are interleaved, so the green of cell 2 is at 3 * 2 + 1 = 7.
        for (size_t i = 0; i < band.size(); ++i)
            rgb[3 * i + b] = static_cast<uint8_t>(std::clamp(band[i], 0.0, 255.0));
    }
    return rgb;
}

}  // namespace

class GPCreateVideoFromImages final : public ToolComponent<GPCreateVideoFromImages> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateVideoFromImages",
        .classId = "2194818B-BE40-4D18-BE8F-7F46D5C9C23F"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Create Video From Images",
        .summary = "Makes an .avi or .mov video of the BMP or JPG images of a folder, in the order of their names.",
    };

private:
    enum Index { InputFolder, OutVideo, ImageFormat, CodecIndex, DurationMethod, Time, Quality };

    /// The codec's names without the four characters of their code.
    static StringArray CodecTitles(StringView container) {
        // Five characters are dropped from each name, the code and the separator after it, so a
        // name must be at least that long.
        StringArray titles;
        for (const String& name : video::CodecNames(container))
            titles.push_back(name.substr(5));
        return titles;
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_folder", {2180, "Input Folder"}, DataType::Folder);
        list.Output("out_video_file", {2181, "Output Video File"}, DataType::File).Within(FileTypes({"avi", "mov"}));
        list.Input("image_format", {2182, "Image Format"}, DataType::Text).Keywords("BMP,JPG").Optional("BMP");
        // The list starts with the codecs for avi; Validate exchanges it once the output is known
        // to be a mov.
        list.Input("codec", {2183, "Codec"}, DataType::Text)
            .Within(Domain::Keywords(CodecTitles("avi")))
            .Optional("Microsoft Video 1");
        list.Input("duration_method", {2184, "Output Duration Method"}, DataType::Text)
            .Keywords("FRAME_RATE,TIME")
            .Optional("FRAME_RATE");
        list.Input("time", {2186, "Frame Rate or Time"}, DataType::Double).Optional("30");
        list.Input("quality", {2185, "Quality"}, DataType::Long).Optional("100").Within(Domain::Range(1, 100));
    }

    // Any text but TIME means a frame rate.
    static bool ByFrameRate(const ParameterValues& values) {
        return !EqualsNoCase(values.Text(DurationMethod), "TIME");
    }

    /// The extension without its dot, in lower case; empty for a path without one.
    static String ContainerOf(StringView path) {
        const String extension = fs::path(String(path)).extension().string();
        return ToLower(extension.empty() ? extension : extension.substr(1));
    }

    void Validate(Validation& validation) override {
        // Both domains depend on other parameters and are set before InternalValidate, so that
        // they are in place when it runs.
        if (validation.Has(OutVideo) && ContainerOf(validation.Text(OutVideo)) == "mov")
            validation.SetDomain(CodecIndex, Domain::Keywords(CodecTitles("mov")));
        // As a frame rate the value lies between 1 and 100; as a duration it has no practical
        // upper bound.
        validation.SetDomain(Time,
                             Domain::Range(1, ByFrameRate(validation) ? 100 : std::numeric_limits<double>::max()));
        if (validation.Has(InputFolder) && !validation.Has(OutVideo))
            validation.GenerateDefaultOutputPath(OutVideo, InputFolder, {}, ".avi");
        if (!validation.InternalValidate())
            return;
        if (ImagesIn(validation.Path(InputFolder), validation.Text(ImageFormat)).size() < 2)
            validation.SetBadParameter(InputFolder, msg::TooFewImages(validation.Text(ImageFormat)));
        // A rate such as 29.97 is refused here, as Execute would cut it to 29.
        if (ByFrameRate(validation) && std::fmod(validation.Double(Time).value_or(30), 1.0) > 0)
            validation.SetBadParameter(Time, msg::FrameRateNotWhole());
    }

    void Execute(Execution& run) override {
        const fs::path folder = run.Path(InputFolder);
        // An absolute path gives the stage a folder to work in; a bare "clip.avi" would have an
        // empty parent.
        const fs::path output = fs::absolute(run.Path(OutVideo));
        run.CheckOutput(output.string());
        const String container = ContainerOf(output.string());
        const std::vector<fs::path> images = ImagesIn(folder, run.Text(ImageFormat));
        if (images.size() < 2)
            throw Error(msg::TooFewImages(run.Text(ImageFormat)));
        const StringArray names = video::CodecNames(container);
        // The parameter holds a title without its code, so it is searched for within the full
        // names, in any case. The iterator points into names, which must stay alive until the
        // writer has been set up.
        const auto codec =
            std::ranges::find_if(names, [&](const String& name) { return ContainsNoCase(name, run.Text(CodecIndex)); });
        if (codec == names.end())
            throw Error(msg::NotInDomain(run.Text(CodecIndex), Join(names, ", ")));
        const double time = run.Double(Time).value_or(30);
        // With TIME, the value is the length of the whole video in seconds: 60 images over 20
        // seconds make 3 frames per second.
        const double framesPerSecond = ByFrameRate(run) ? std::trunc(time) : images.size() / time;

        FileStage stage(output.parent_path());
        const String name = output.filename().string();
        OnFailure(msg::CannotCreateOutput(output.string()), [&] {
            std::optional<video::VideoWriter> writer;
            Progressor progress = run.Progress("Writing frames", static_cast<int64_t>(images.size()));
            for (const fs::path& image : images) {
                int width = 0, height = 0;
                const std::vector<uint8_t> rgb =
                    OnFailure(msg::CannotOpen(image.string()), [&] { return ReadRgb(image, width, height); });
                // The writer can't be opened before the first image is read, as it needs a width
                // and height; later images are passed on with their own.
                if (!writer)
                    writer.emplace(video::VideoSettings{.output = stage.Incoming(name),
                                                        .container = container,
                                                        .codec = *codec,
                                                        .quality = run.Long(Quality).value_or(100),
                                                        .framesPerSecond = framesPerSecond},
                                   width, height);
                writer->Add(rgb, width, height);
                progress.Step();
            }
            // With two images or more the loop has run, so the writer exists. It is destroyed at
            // the end of this block, before the stage publishes the file.
            writer->Finish();
        });
        run.CheckMayCommit();
        stage.Publish({}, name);
    }
};

template struct ClassRecordOf<GPCreateVideoFromImages>;

}  // namespace kessaline
