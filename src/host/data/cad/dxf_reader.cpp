#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <unordered_set>

#include "host/data/cad/dxf.h"
#include "host/data/cad/handle_set.h"
#include "host/data/cad/messages.h"
#include "host/data/cad/xdata_text.h"
#include "host/data/files/file.h"
#include "host/data/files/text_encoding.h"
#include "host/data/read_notices.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/items_ahead.h"
#include "platform/parallel.h"

namespace kessaline::cad {

namespace {

/// The range of the integers of a group code, by the widths that drawings give them: 16 and 32 bits, signed or not,
/// else 64.
std::pair<int64_t, int64_t> IntegerRange(int code) {
    const auto in = [code](int first, int last) { return code >= first && code <= last; };
    if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070))
        return {-32768, 65535};
    if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071)
        return {-2147483648LL, 4294967295LL};
    return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
}

/// A real as drawings write it: with a point, or, as some writers in a locale of decimal commas leave it, with one
/// comma between digits and no point ("2,5"). Drawings know no thousands separators, so such a comma can mean nothing
/// else; a value of more commas, or of a comma and a point, is no number. `comma`, where given, tells whether it was
/// read with a decimal comma.
std::optional<double> RealOf(StringView text, bool* comma = nullptr) {
    if (const auto value = ParseDouble(text))
        return value;
    const StringView trimmed = Trim(text);
    const size_t at = trimmed.find(',');
    const auto digit = [&](size_t place) {
        return place < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[place]));
    };
    if (at == StringView::npos || at == 0 || !digit(at - 1) || !digit(at + 1) ||
        trimmed.find_first_of(",.", at + 1) != StringView::npos || trimmed.substr(0, at).find('.') != StringView::npos)
        return std::nullopt;
    String pointed(trimmed);
    pointed[at] = '.';
    if (comma)
        *comma = true;
    return ParseDouble(pointed);
}

/// A group: its code, its value and the line of its value, counted from 1.
struct Pair {
    const char* data = nullptr;
    uint32_t size = 0;
    int32_t code = 0;
    uint32_t line = 0;

    StringView Value() const { return {data, size}; }
};

/// The groups of a file one after another, read a megabyte at a time, so that a drawing is never held as text; or
/// of a text that is there already. Text and binary DXF alike.
class GroupSource {
public:
    GroupSource(StringView bytes, StringView name) : m_name(name), m_text(bytes) {}
    /// The groups of lines of a text file that `TakeRun` gave, which follow the first `linesBefore` of the file.
    static GroupSource Lines(StringView lines, StringView name, uint32_t linesBefore) {
        GroupSource source(lines, name);
        source.m_started = true;
        source.m_line = linesBefore;
        return source;
    }
    /// From byte `from` on, where a group begins.
    GroupSource(const std::filesystem::path& path, StringView name, std::streamoff from = 0)
        : m_name(name), m_path(path), m_file(path, std::ios::binary) {
        if (!m_file || (from > 0 && !m_file.seekg(from)))
            throw FileError("read", path);
    }

    /// The next group, false at the end: at that of the file, or after the group 0 EOF, as CAD programs read, which
    /// pass over what follows it (said once). Its value stays as it is until the next call.
    bool Next(Pair& group) {
        if (m_ended) {
            PassOverTail();
            return false;
        }
        if (!NextGroup(group))
            return false;
        m_ended = group.code == 0 && Trim(group.Value()) == "EOF";
        return true;
    }

    /// The lines read so far.
    uint32_t Lines() const { return m_line; }

    /// Whether groups stand on lines of text, as `TakeRun` needs, once the first group has been read.
    bool IsText() const { return m_started && !m_binary; }

    /// How a run that `TakeRun` took ends: before a record that begins another entity, before the end of the section,
    /// or where it cannot be told what follows (the end of the file, a line that is no group code).
    enum class RunEnd { Record, Section, Unclear };

private:
    bool NextGroup(Pair& group) {
        if (!m_started)
            Start();
        if (m_binary)
            return NextBinary(group);
        StringView codeLine, value;
        const bool first = m_line == 0;
        if (!Line(codeLine))
            return false;
        // The code is read before the value's line, which may move the buffer.
        const auto code = GroupCode(codeLine);
        const bool known = code && *code >= -5 && *code <= 1071;
        const bool blank = !known && Trim(codeLine).empty();
        const String unknown = known ? String() : String(LeftBytes(codeLine, 40));
        // A file that does not begin with a group is no drawing, not one cut short or unsound.
        // A DWG file begins with its version, "AC1015" and the like.
        if (first && codeLine.starts_with("AC10") && codeLine.size() >= 6 &&
            std::isdigit(static_cast<unsigned char>(codeLine[4])) &&
            std::isdigit(static_cast<unsigned char>(codeLine[5])))
            throw Error(msg::DwgNotRead(m_name));
        if (first && !known && !blank)
            throw Error(
                msg::DxfNoDrawing(m_name, Format("its first line is \"{}\", where a drawing begins with a group "
                                                 "code",
                                                 unknown)));
        if (!Line(value)) {
            // A blank line at the very end is no group.
            if (blank)
                return false;
            if (first)
                throw Error(msg::DxfNoDrawing(m_name, "it holds a single line"));
            throw Error(msg::DxfCutInGroup(m_name));
        }
        if (!known) {
            // Where the value before is a group code itself, the line of that group's value is what is missing.
            const StringView previous(m_previousValue.data(), m_previousSize);
            if (m_previousCode && GroupCode(previous))
                throw Error(msg::DxfMissingValue(m_line - 3, m_name, *m_previousCode, Trim(previous), unknown));
            throw Error(msg::DxfNotAGroupCode(m_line - 1, m_name, unknown));
        }
        if (value.size() > std::numeric_limits<uint32_t>::max())
            throw Error(msg::DxfBadValue(m_line, m_name, LeftBytes(value, 40), *code));
        group = {value.data(), static_cast<uint32_t>(value.size()), static_cast<int32_t>(*code), m_line};
        m_previousCode = static_cast<int32_t>(*code);
        m_previousSize = static_cast<uint8_t>(value.size() <= m_previousValue.size() ? value.size() : 0);
        std::copy_n(value.data(), m_previousSize, m_previousValue.data());
        return true;
    }

    /// Names what follows EOF, if anything but blank lines does, and reads no further.
    void PassOverTail() {
        if (m_tailSaid)
            return;
        m_tailSaid = true;
        if (m_binary) {
            if (Need(1))
                ReadNotices::PostToRun(msg::DxfAfterEof(m_name, m_line + 1, "binary data"));
            return;
        }
        for (StringView line; Line(line);)
            if (!Trim(line).empty()) {
                ReadNotices::PostToRun(msg::DxfAfterEof(m_name, m_line, LeftBytes(Trim(line), 40)));
                return;
            }
    }

public:
    /// Of text: appends to `run` the lines from here on, as they stand, up to the 0 group of a record that begins an
    /// entity (no VERTEX, ATTRIB or SEQEND, which belong to the entity before them) once the run holds `least` bytes,
    /// up to the ENDSEC or EOF that ends the section, or else up to the last such record found. The lines that it takes
    /// are whole groups of known codes: nothing that reading them group by group would refuse but their values.
    RunEnd TakeRun(String& run, size_t least) {
        size_t at = 0, cut = 0;
        uint32_t lines = 0, cutLines = 0;
        RunEnd end = RunEnd::Unclear;
        for (size_t codeEnd = 0, valueEnd = 0; LineEnd(at, codeEnd) && LineEnd(codeEnd + 1, valueEnd);) {
            const auto line = [&](size_t from, size_t to) {
                StringView text = m_text.substr(m_at + from, to - from);
                return text.ends_with('\r') ? text.substr(0, text.size() - 1) : text;
            };
            const auto code = GroupCode(line(at, codeEnd));
            if (!code || *code < -5 || *code > 1071)
                break;
            if (*code == 0) {
                const StringView type = Trim(line(codeEnd + 1, valueEnd));
                if (type == "ENDSEC" || type == "EOF") {
                    std::tie(cut, cutLines, end) = std::tuple(at, lines, RunEnd::Section);
                    break;
                }
                if (type != "VERTEX" && type != "ATTRIB" && type != "SEQEND") {
                    std::tie(cut, cutLines) = std::pair(at, lines);
                    if (at >= least) {
                        end = RunEnd::Record;
                        break;
                    }
                }
            }
            at = valueEnd + 1;
            lines += 2;
        }
        run.append(m_text.substr(m_at, cut));
        m_at += cut;
        m_line += cutLines;
        return end;
    }

private:
    static constexpr size_t c_chunk = 1 << 20;

    /// The number on a group code's line: read directly where it is digits between spaces, as it nearly always is.
    static std::optional<int64_t> GroupCode(StringView line) {
        size_t at = 0;
        while (at < line.size() && line[at] == ' ')
            ++at;
        const bool negative = at < line.size() && line[at] == '-';
        at += negative;
        const size_t first = at;
        int64_t value = 0;
        while (at < line.size() && at - first < 9 && line[at] >= '0' && line[at] <= '9')
            value = value * 10 + (line[at++] - '0');
        const size_t last = at;
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (last == first || at != line.size())
            return ParseInteger(line);
        return negative ? -value : value;
    }
    /// A binary file begins with a sentinel of 22 bytes: the seven letters of the program that defined the form,
    /// then this mark.
    static constexpr size_t c_sentinelSize = 22;
    static constexpr StringView c_binaryMark{" Binary DXF\r\n\x1a\0", 15};

    /// A binary file begins with its sentinel; its group codes take two bytes from R13 on, one before (255 then
    /// two for a code beyond 254), which the first group, a 0, tells apart.
    void Start() {
        m_started = true;
        if (!Need(c_sentinelSize) ||
            m_text.substr(m_at + c_sentinelSize - c_binaryMark.size(), c_binaryMark.size()) != c_binaryMark)
            return;
        m_binary = true;
        m_at += c_sentinelSize;
        m_twoByteCodes = Need(2) && m_text[m_at] == 0 && m_text[m_at + 1] == 0;
    }

    /// Whether `count` bytes stand from where the reading is, reading more of the file for them.
    bool Need(size_t count) {
        while (m_text.size() - m_at < count)
            if (!m_file.is_open() || !Refill())
                return false;
        return true;
    }

    template <class Number>
    Number Take() {
        if (!Need(sizeof(Number)))
            throw Error(msg::DxfCutInGroup(m_name));
        Number number;
        std::memcpy(&number, m_text.data() + m_at, sizeof(Number));
        m_at += sizeof(Number);
        return number;
    }

    enum class Stored { Text, Real, Short, Long, Huge, Flag, Bytes };

    /// How a binary file holds the value of a code; none for a code that has no values.
    static std::optional<Stored> StoredOf(int code) {
        const auto in = [code](int first, int last) { return code >= first && code <= last; };
        if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059))
            return Stored::Real;
        if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070))
            return Stored::Short;
        if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071)
            return Stored::Long;
        if (in(160, 169))
            return Stored::Huge;
        if (in(290, 299))
            return Stored::Flag;
        if (in(310, 319) || code == 1004)
            return Stored::Bytes;
        if (in(-5, 9) || in(100, 109) || in(300, 309) || in(320, 369) || in(390, 399) || in(410, 419) || in(430, 439) ||
            in(470, 481) || code == 999 || in(1000, 1009))
            return Stored::Text;
        return std::nullopt;
    }

    /// A group of a binary file, its value written as the text file would have it; the line is the one that the
    /// value would stand on there.
    bool NextBinary(Pair& group) {
        if (!Need(1))
            return false;
        int code = 0;
        if (m_twoByteCodes) {
            code = Take<int16_t>();
        } else {
            code = static_cast<unsigned char>(Take<char>());
            if (code == 255)
                code = Take<int16_t>();
        }
        m_line += 2;
        const std::optional<Stored> stored = code >= -5 && code <= 1071 ? StoredOf(code) : std::nullopt;
        if (!stored)
            throw Error(msg::DxfNotAGroupCode(m_line - 1, m_name, Format("{}", code)));
        switch (*stored) {
            case Stored::Text: {
                size_t end = m_text.find('\0', m_at);
                while (end == StringView::npos && m_file.is_open() && Refill())
                    end = m_text.find('\0', m_at);
                if (end == StringView::npos)
                    throw Error(msg::DxfCutInGroup(m_name));
                m_value.assign(m_text.substr(m_at, end - m_at));
                m_at = end + 1;
                break;
            }
            case Stored::Real: m_value = Format("{}", Take<double>()); break;
            case Stored::Short: m_value = Format("{}", Take<int16_t>()); break;
            case Stored::Long: m_value = Format("{}", Take<int32_t>()); break;
            case Stored::Huge: m_value = Format("{}", Take<int64_t>()); break;
            case Stored::Flag: m_value = Format("{}", static_cast<unsigned char>(Take<char>())); break;
            case Stored::Bytes: {
                const size_t count = static_cast<unsigned char>(Take<char>());
                if (!Need(count))
                    throw Error(msg::DxfCutInGroup(m_name));
                m_value.clear();
                for (const char byte : m_text.substr(m_at, count))
                    m_value += Format("{:02X}", static_cast<unsigned char>(byte));
                m_at += count;
                break;
            }
        }
        group = {m_value.data(), static_cast<uint32_t>(m_value.size()), code, m_line};
        return true;
    }

    /// Where the line that begins `from` bytes after the reading position ends, as an offset from that position;
    /// false for a line that the file does not end.
    bool LineEnd(size_t from, size_t& end) {
        // A refill keeps what follows the reading position, which stays where offsets count from.
        size_t found = m_text.find('\n', m_at + from);
        while (found == StringView::npos && m_file.is_open() && Refill())
            found = m_text.find('\n', m_at + from);
        if (found == StringView::npos)
            return false;
        end = found - m_at;
        return true;
    }

    bool Line(StringView& text) {
        size_t end = m_text.find('\n', m_at);
        while (end == StringView::npos && m_file.is_open() && Refill())
            end = m_text.find('\n', m_at);
        if (m_at >= m_text.size())
            return false;
        if (end == StringView::npos)
            end = m_text.size();
        text = m_text.substr(m_at, end - m_at);
        if (text.ends_with('\r'))
            text.remove_suffix(1);
        m_at = end + 1;
        ++m_line;
        return true;
    }

    /// Keeps what is not read yet and adds the next chunk of the file; false at its end.
    bool Refill() {
        m_buffer.erase(0, std::min(m_at, m_buffer.size()));
        m_at = 0;
        const size_t kept = m_buffer.size();
        m_buffer.resize(kept + c_chunk);
        m_file.read(m_buffer.data() + kept, static_cast<std::streamsize>(c_chunk));
        if (m_file.bad())
            throw FileError("read", m_path);
        m_buffer.resize(kept + static_cast<size_t>(m_file.gcount()));
        m_text = m_buffer;
        if (m_file.gcount() == 0) {
            m_file.close();
            return false;
        }
        return true;
    }

    /// Of the group before: its code and the first bytes of its value.
    std::optional<int32_t> m_previousCode;
    std::array<char, 8> m_previousValue{};
    uint8_t m_previousSize = 0;
    String m_name;
    std::filesystem::path m_path;
    StringView m_text;
    std::ifstream m_file;
    String m_buffer, m_value;
    size_t m_at = 0;
    uint32_t m_line = 0;
    bool m_started = false, m_binary = false, m_twoByteCodes = false, m_ended = false, m_tailSaid = false;
};

/// The groups of one entity, object or table record: from its 0 group to the next.
struct Record {
    std::span<const Pair> groups;
    /// What the groups point at, when the record holds them itself.
    struct Storage {
        std::vector<Pair> groups;
        String bytes;
    };
    std::unique_ptr<Storage> storage;

    StringView Type() const { return groups.empty() ? StringView() : Trim(groups[0].Value()); }
    /// Where XDATA starts, or the end.
    size_t DataEnd() const {
        for (size_t at = 0; at < groups.size(); ++at)
            if (groups[at].code == 1001)
                return at;
        return groups.size();
    }
    /// The first group of a code outside the {...} lists and XDATA, from `from` on.
    const Pair* Find(int code, size_t from = 0) const {
        int depth = 0;
        for (size_t at = from; at < groups.size() && groups[at].code != 1001; ++at) {
            if (groups[at].code == 102) {
                depth += Trim(groups[at].Value()).starts_with('{') ? 1 : -1;
                continue;
            }
            if (depth <= 0 && groups[at].code == code)
                return &groups[at];
        }
        return nullptr;
    }
    /// Where the subclass marker `name` is, or 0.
    size_t Subclass(StringView name) const {
        for (size_t at = 0; at < groups.size(); ++at)
            if (groups[at].code == 100 && Trim(groups[at].Value()) == name)
                return at;
        return 0;
    }
};

std::streamoff ObjectsSectionOffset(const std::filesystem::path& path);

class DxfReader {
public:
    DxfReader(GroupSource source, StringView name) : m_name(name), m_source(std::move(source)) {
        Advance();
        if (!Current())
            throw Error(msg::DxfNoDrawing(m_name, "it is empty"));
    }

    Drawing Read() {
        m_drawing.version = "AC1009";
        ReadSections(false);
        Finish();
        SayDecimalCommas();
        return std::move(m_drawing);
    }

    /// Reads up to the first entity of model space, which `NextModelEntity` gives, and the drawing that it may refer
    /// to: its header, tables and blocks.
    void BeginStream() {
        m_streaming = true;
        m_drawing.version = "AC1009";
        m_inEntities = ReadSections(true);
        PrepareForEntities();
    }

    /// The next entity of model space, with handles where it has none; false once the file has been read to its
    /// end, and the drawing then holds its objects and the entities of paper space too.
    bool NextModelEntity(Entity& entity) {
        while (m_inEntities) {
            // The records of a section of a text file are read on all threads, run by run, as far as they can be
            // told apart; what follows them is read here.
            if (!m_batchesTried && m_source.IsText()) {
                m_batchesTried = true;
                m_batches = std::make_unique<EntityBatches>(*this);
            }
            std::optional<Entity> read;
            bool paper = false;
            if (m_batches) {
                Parsed parsed;
                if (!m_batches->Take(parsed)) {
                    m_batches.reset();
                    continue;
                }
                read = std::move(parsed.entity);
                paper = parsed.paper;
            } else {
                if (AtEndOfSection()) {
                    m_inEntities = ReadSections(true);
                    m_batchesTried = false;
                    continue;
                }
                read = ReadEntity();
                if (!read)
                    continue;
                paper = m_paper;
            }
            m_drawing.lowerCaseHandles = m_lowerCaseHandles.value_or(false);
            if (paper) {
                m_paperEntities.push_back(std::move(*read));
                continue;
            }
            entity = std::move(*read);
            const Handle own = entity.common.handle;
            if (RepeatsEntityHandle(entity, m_modelHandles.Contains(own) || m_beforeEntities.Contains(own)))
                Renumber(entity);
            std::vector<Handle>& file = m_entityHandles;
            file.clear();
            Drawing::HandlesOf(entity, file);
            for (const Handle handle : file) {
                NoteFileHandle(handle, m_modelHandles);
                m_drawing.NoteHandle(handle);
            }
            const Handle owner = entity.common.owner;
            m_drawing.GiveHandles(m_drawing.ModelSpace(), entity);
            if (owner)
                entity.common.owner = owner;
            std::vector<Handle>& all = m_givenHandles;
            all.clear();
            Drawing::HandlesOf(entity, all);
            if (all.size() > file.size()) {
                std::ranges::sort(file);
                for (const Handle handle : all)
                    if (!std::ranges::binary_search(file, handle))
                        m_given.Insert(handle);
            }
            return true;
        }
        if (!m_finished) {
            m_finished = true;
            FinishStream();
            SayDecimalCommas();
        }
        return false;
    }

    /// How many entities of model space `NextModelEntity` gives from the run that it is taking, without reading on.
    size_t ReadyModelEntities() const { return m_batches ? m_batches->ReadyModelEntities() : 0; }

    Drawing& TheDrawing() { return m_drawing; }

    /// Once the whole file is read: that its reals were read with decimal commas, which other readers take otherwise,
    /// and what of its handles was read past.
    void SayDecimalCommas() const {
        if (m_decimalComma)
            ReadNotices::PostToRun(msg::DxfDecimalCommas(m_name, m_decimalComma->value, m_decimalComma->line));
        if (m_emptyHandle && (m_emptyHandle->code == 5 || m_emptyHandle->code == 105))
            ReadNotices::PostToRun(msg::DxfEmptyHandle(m_name, m_emptyHandle->line));
        else if (m_emptyHandle)
            ReadNotices::PostToRun(
                msg::DxfEmptyPointer(m_name, m_emptyHandle->line, m_emptyHandle->code, m_emptyHandle->value));
        if (m_renumbered)
            ReadNotices::PostToRun(msg::DxfHandlesRenumbered(m_renumbered, m_name, HandleText(m_firstRenumbered)));
    }

    /// Once a stream has read the whole file: the objects that it left out, the extension dictionaries of the
    /// entities of model space and what they hold, read again from its OBJECTS section into the drawing, which then
    /// holds what `Read` gives but for those entities. Its checks were made as they were left out.
    void RestoreLeftObjects(const std::filesystem::path& path) {
        if (!m_finished || m_restored)
            return;
        m_restored = true;
        const std::streamoff objects = m_source.IsText() ? ObjectsSectionOffset(path) : 0;
        DxfReader again(GroupSource(path, m_name, objects), m_name);
        again.m_drawing.version = m_drawing.version;
        again.m_drawing.codePage = m_drawing.codePage;
        again.m_drawing.classes = m_drawing.classes;
        if (m_versionSeen)
            again.Decoder();
        again.ObjectsSectionOnly();
        for (auto& [handle, object] : again.m_drawing.objects)
            m_drawing.objects.try_emplace(handle, std::move(object));
    }
    bool StatesExtent() const { return m_extentMinStated && m_extentMaxStated; }
    /// Whether the sections read so far hold the drawing's tables and its blocks.
    bool TablesAndBlocksRead() const { return m_tablesRead && m_blocksRead; }

private:
    /// An entity of a run, and whether it lies in paper space.
    struct Parsed {
        Entity entity;
        bool paper = false;
    };

    /// The first real of a decimal comma, and its line.
    struct DecimalComma {
        String value;
        uint32_t line = 0;
    };
    /// The first handle or pointer of no value: where it stands, of which group code, and as what it is written.
    struct EmptyHandle {
        uint32_t line = 0;
        int code = 0;
        String value;
    };

    /// The entities of a run, up to the failure that ended its reading, if one did.
    struct Batch {
        std::vector<Parsed> entities;
        std::exception_ptr failure;
        std::map<String, size_t> unread;
        std::optional<DecimalComma> decimalComma;
        std::optional<EmptyHandle> emptyHandle;
        std::optional<bool> lowerCaseHandles;
    };

    /// What reading the records of entities needs of the drawing: its name, version, code page and classes.
    struct EntityContext {
        String name, version, codePage;
        std::vector<ClassRecord> classes;
        bool versionSeen = false;
    };

    /// Whole records of entities of a text file, about this many bytes at a time, are read on any thread.
    static constexpr size_t c_runBytes = 1 << 18;

    /// The entities of a run of whole records that begins with the 0 group of the first on line `firstLine`, as the
    /// reader of the whole file reads them there.
    static Batch ReadRun(const EntityContext& context, const String& lines, uint32_t firstLine) {
        Batch batch;
        try {
            DxfReader reader(GroupSource::Lines(lines, context.name, firstLine - 1), context.name);
            reader.m_drawing.version = context.version;
            reader.m_drawing.codePage = context.codePage;
            reader.m_drawing.classes = context.classes;
            // A decoder of its own, as one is used by one thread at a time.
            if (context.versionSeen)
                reader.Decoder();
            while (reader.m_hasCurrent)
                if (std::optional<Entity> entity = reader.ReadEntity())
                    batch.entities.push_back({std::move(*entity), reader.m_paper});
            batch.unread = std::move(reader.m_drawing.unreadEntities);
            batch.decimalComma = std::move(reader.m_decimalComma);
            batch.emptyHandle = reader.m_emptyHandle;
            batch.lowerCaseHandles = reader.m_lowerCaseHandles;
        } catch (...) {
            batch.failure = std::current_exception();
        }
        return batch;
    }

    /// The next run of records of entities, from the current group on, which then is the 0 group of the record after
    /// them: `firstLine` is the line of the run's first group. False where none can be told apart, the current group
    /// untouched: at the end of the section, in a binary file, and before what reading group by group would refuse.
    bool TakeEntityRun(String& lines, uint32_t& firstLine) {
        if (!m_hasCurrent || m_current.code != 0 || !m_source.IsText())
            return false;
        const StringView type = Trim(m_current.Value());
        if (type == "ENDSEC" || type == "EOF")
            return false;
        lines = "0\n" + m_currentValue + "\n";
        const size_t current = lines.size();
        if (m_source.TakeRun(lines, c_runBytes) == GroupSource::RunEnd::Unclear && lines.size() == current)
            return false;
        firstLine = m_current.line - 1;
        Advance();
        return true;
    }

    /// Reads the runs of records that the reader can tell apart from its place on, on all threads, while the reader
    /// takes what they give in their order, a `Batch` (entities or split records) a run; what reading them threw comes
    /// as the failure of the batch after those before. It holds the reader's place in the file until `Take` has said
    /// false, after which the reader goes on from the record that no run took.
    template <class Batch>
    class RunsAhead {
    public:
        using Read = std::function<Batch(const String& lines, uint32_t firstLine)>;

        RunsAhead(DxfReader& reader, Read read)
            : m_read(std::move(read)),
              m_batches(c_ready, [this, &reader](const auto& put, const auto& stopped) { Run(reader, put, stopped); }) {
        }

        /// The next batch, false after the last.
        bool Take(Batch& batch) { return m_batches.Take(batch); }

    private:
        /// Batches read and waiting to be taken.
        static constexpr size_t c_ready = 4;

        void Run(DxfReader& reader, const typename ItemsAhead<Batch>::Put& put,
                 const typename ItemsAhead<Batch>::Stopped& isStopped) {
            bool more = true;
            std::atomic<bool> stopped = false, failed = false;
            const auto deliver = [&](Batch batch) {
                if (!put(std::move(batch)))
                    stopped = true;
            };
            RunBatchesInOrder([&]() -> BatchWork {
                if (!more || failed || stopped || isStopped())
                    return {};
                auto lines = std::make_shared<String>();
                uint32_t firstLine = 0;
                try {
                    more = reader.TakeEntityRun(*lines, firstLine);
                } catch (...) {
                    // The file fails after the runs before it.
                    more = false;
                    return [&, failure = std::current_exception()] {
                        return [&, failure] {
                            Batch failing;
                            failing.failure = failure;
                            deliver(std::move(failing));
                        };
                    };
                }
                if (!more)
                    return {};
                return [&, lines, firstLine]() -> BatchDelivery {
                    // A failure of a later run ends the reading too, but those before it are read whole.
                    auto batch = std::make_shared<Batch>(stopped ? Batch{} : m_read(*lines, firstLine));
                    if (batch->failure)
                        failed = true;
                    return [&, batch] { deliver(std::move(*batch)); };
                };
            });
        }

        const Read m_read;
        /// Last, so that its reading stops before what it reads with goes.
        ItemsAhead<Batch> m_batches;
    };

    /// The entities of the runs of records of an ENTITIES section, read on all threads, one by one in their order;
    /// what reading them threw is thrown after the entities before.
    class EntityBatches {
    public:
        explicit EntityBatches(DxfReader& reader)
            : m_unread(reader.m_drawing.unreadEntities),
              m_decimalComma(reader.m_decimalComma),
              m_emptyHandle(reader.m_emptyHandle),
              m_lowerCaseHandles(reader.m_lowerCaseHandles),
              m_context{.name = reader.m_name,
                        .version = reader.m_drawing.version,
                        .codePage = reader.m_drawing.codePage,
                        .classes = reader.m_drawing.classes,
                        .versionSeen = reader.m_versionSeen},
              m_runs(reader,
                     [this](const String& lines, uint32_t firstLine) { return ReadRun(m_context, lines, firstLine); }) {
        }

        /// The next entity, false after the last.
        bool Take(Parsed& parsed) {
            while (m_next == m_batch.entities.size()) {
                if (m_batch.failure)
                    std::rethrow_exception(std::exchange(m_batch.failure, nullptr));
                if (!m_runs.Take(m_batch))
                    return false;
                for (const auto& [type, count] : m_batch.unread)
                    m_unread[type] += count;
                if (!m_decimalComma)
                    m_decimalComma = std::move(m_batch.decimalComma);
                if (!m_emptyHandle)
                    m_emptyHandle = m_batch.emptyHandle;
                if (!m_lowerCaseHandles)
                    m_lowerCaseHandles = m_batch.lowerCaseHandles;
                m_next = 0;
                m_modelLeft = static_cast<size_t>(std::ranges::count(m_batch.entities, false, &Parsed::paper));
            }
            parsed = std::move(m_batch.entities[m_next++]);
            if (!parsed.paper)
                --m_modelLeft;
            return true;
        }

        /// The entities of model space that the batch being taken still holds.
        size_t ReadyModelEntities() const { return m_modelLeft; }

    private:
        std::map<String, size_t>& m_unread;
        std::optional<DecimalComma>& m_decimalComma;
        std::optional<EmptyHandle>& m_emptyHandle;
        std::optional<bool>& m_lowerCaseHandles;
        const EntityContext m_context;
        /// The batch being taken, and how many of its entities of model space are left.
        Batch m_batch;
        size_t m_next = 0, m_modelLeft = 0;
        /// Last, so that its reading stops before the context that it reads with goes.
        RunsAhead<Batch> m_runs;
    };

    /// Reads sections until the end of the file, or, when `stopAtEntities`, until an ENTITIES section begins: true
    /// then.
    bool ReadSections(bool stopAtEntities) {
        bool ended = false;
        String previous;
        while (const Pair* current = Current()) {
            const Pair& group = *current;
            if (group.code == 999) {
                Advance();
                continue;
            }
            // Some writers end the header before its last variables, which follow it up to a second ENDSEC.
            if (group.code == 9 && previous == "HEADER") {
                Header();
                continue;
            }
            const StringView type = Trim(group.Value());
            // Before its first section a drawing holds only comments.
            if (!m_sectionSeen && (group.code != 0 || type != "SECTION"))
                throw Error(msg::DxfNoDrawing(m_name, Format("it begins with the group {} \"{}\" at line {}, where a "
                                                             "drawing begins with 0 and SECTION",
                                                             group.code, LeftBytes(type, 40), LineOf(group))));
            m_sectionSeen = true;
            if (group.code != 0)
                throw Unsound(group, "a section was expected");
            if (type == "EOF") {
                ended = true;
                break;
            }
            if (type != "SECTION")
                throw Unsound(group, "a section was expected");
            Advance();
            if (EmptySection())
                continue;
            if (!Current() || Current()->code != 2)
                throw Error(msg::DxfNoEnd(m_name));
            const String section(Trim(Current()->Value()));
            const uint32_t sectionLine = LineOf(*Current());
            previous = m_section = section;
            Advance();
            if (section == "HEADER")
                Header();
            else if (section == "CLASSES")
                Classes();
            else if (section == "TABLES")
                Tables(), m_tablesRead = true;
            else if (section == "BLOCKS")
                Blocks(), m_blocksRead = true;
            else if (section == "ENTITIES" && stopAtEntities)
                return true;
            else if (section == "ENTITIES")
                EntitiesSection();
            else if (section == "OBJECTS")
                Objects();
            else
                OtherSection(section, sectionLine);
        }
        if (!ended)
            throw Error(msg::DxfNoEnd(m_name));
        if (!m_versionSeen)
            Decoder();
        return false;
    }

    uint32_t LineOf(const Pair& group) const { return group.line; }

    /// After a SECTION: whether it is one of no name, which some writers leave empty before the end, either closed
    /// at once (then passed) or not at all before EOF (which then comes next).
    bool EmptySection() {
        const Pair* current = Current();
        if (!current || current->code != 0)
            return false;
        const StringView type = Trim(current->Value());
        if (type == "EOF")
            return true;
        if (type != "ENDSEC")
            return false;
        Advance();
        return true;
    }

    /// The group that comes next, which no record holds yet; none at the end.
    const Pair* Current() const { return m_hasCurrent ? &m_current : nullptr; }

    void Advance() {
        Pair group;
        m_hasCurrent = m_source.Next(group);
        if (!m_hasCurrent)
            return;
        m_currentValue.assign(group.Value());
        m_current = group;
        m_current.data = m_currentValue.data();
    }

    Error Unsound(const Pair& group, StringView problem) const {
        return Error(msg::DxfUnsound(m_name, Format("{} at line {}", problem, LineOf(group))));
    }

    /// The groups up to the next 0 group; the section's end is refused.
    Record Next() {
        if (!m_hasCurrent)
            throw Error(msg::DxfNoEnd(m_name));
        Record record{.storage = std::make_unique<Record::Storage>()};
        std::vector<Pair>& groups = record.storage->groups;
        String& bytes = record.storage->bytes;
        Pair group = m_current;
        while (true) {
            groups.push_back(group);
            bytes += group.Value();
            m_hasCurrent = m_source.Next(group);
            if (!m_hasCurrent || group.code == 0)
                break;
        }
        // The values now point into the record's own bytes.
        size_t offset = 0;
        for (Pair& held : groups) {
            held.data = bytes.data() + offset;
            offset += held.size;
        }
        record.groups = groups;
        if (m_hasCurrent) {
            m_currentValue.assign(group.Value());
            m_current = group;
            m_current.data = m_currentValue.data();
        }
        return record;
    }

    bool AtEndOfSection() {
        const Pair* current = Current();
        if (!current)
            throw Error(msg::DxfNoEnd(m_name));
        if (current->code != 0)
            throw Unsound(*current, "a record was expected");
        if (Trim(current->Value()) == "ENDSEC") {
            Advance();
            return true;
        }
        if (Trim(current->Value()) == "EOF")
            throw Error(msg::DxfNoEnd(m_name));
        // A section that the next one begins has lost its ENDSEC: what follows is read as that next section, not as
        // records of this one, which would lose it unsaid.
        if (Trim(current->Value()) == "SECTION") {
            ReadNotices::PostToRun(msg::DxfSectionNotEnded(m_section, m_name, LineOf(*current)));
            return true;
        }
        return false;
    }

    /// A section of a name that drawings do not have, as one misspelt, is read past and named: what it holds, such as
    /// the entities of a misnamed ENTITIES section, would be lost unsaid.
    void OtherSection(StringView name, uint32_t line) {
        if (name != "THUMBNAILIMAGE" && name != "ACDSDATA")
            ReadNotices::PostToRun(msg::DxfUnknownSection(m_name, LeftBytes(name, 40), line));
        SkipSection();
    }

    /// A section that the reader does not use is read past whatever it holds, records or not (a thumbnail's
    /// groups are no records), up to its ENDSEC.
    void SkipSection() {
        while (true) {
            const Pair* current = Current();
            if (!current)
                throw Error(msg::DxfNoEnd(m_name));
            if (current->code == 0) {
                const StringView type = Trim(current->Value());
                if (type == "EOF")
                    throw Error(msg::DxfNoEnd(m_name));
                if (type == "ENDSEC") {
                    Advance();
                    return;
                }
            }
            Advance();
        }
    }

    // Values.

    /// As `RealOf`, keeping the first value read with a decimal comma.
    std::optional<double> RealIn(const Pair& group) const {
        bool comma = false;
        const std::optional<double> value = RealOf(group.Value(), &comma);
        if (comma && value && !m_decimalComma)
            m_decimalComma = DecimalComma{String(Trim(group.Value())), LineOf(group)};
        return value;
    }
    double Real(const Pair& group) const {
        const std::optional<double> value = RealIn(group);
        if (!value)
            throw Error(msg::DxfBadValue(LineOf(group), m_name, LeftBytes(group.Value(), 40), group.code));
        return *value;
    }
    int64_t Integer(const Pair& group) const {
        std::optional<int64_t> value = ParseInteger(group.Value());
        if (!value) {
            // Some writers give integers a fraction.
            const std::optional<double> real = RealIn(group);
            if (real && *real == std::trunc(*real) && std::abs(*real) <= 9e18)
                value = static_cast<int64_t>(*real);
        }
        // A value beyond the width of its code would not survive the narrower fields that hold it.
        const auto [least, most] = IntegerRange(group.code);
        if (!value || *value < least || *value > most)
            throw Error(msg::DxfBadValue(LineOf(group), m_name, LeftBytes(group.Value(), 40), group.code));
        return *value;
    }
    Handle HandleOf(const Pair& group) const {
        // Handles are optional before R13, and some writers give an empty one, or one of "None" for a pointer to no
        // object, as a writer in Python saves an owner that it does not know: it is none.
        if (const StringView value = Trim(group.Value()); value.empty() || value == "None") {
            if (!m_emptyHandle)
                m_emptyHandle = EmptyHandle{LineOf(group), group.code, String(value)};
            return 0;
        }
        const auto handle = ParseHandle(group.Value());
        if (!handle)
            throw Error(msg::DxfBadValue(LineOf(group), m_name, LeftBytes(group.Value(), 40), group.code));
        // Some writers write their handles in lower case, which the entities' handles then keep, so that they match
        // what other readers give and what the file holds. The first letter of a handle of the header or the tables
        // tells.
        if (!m_lowerCaseHandles)
            if (const auto letter = std::ranges::find_if(group.Value(), [](char c) { return std::isalpha(c); });
                letter != group.Value().end())
                m_lowerCaseHandles = std::islower(static_cast<unsigned char>(*letter)) != 0;
        return *handle;
    }
    String Text(const Pair& group) const {
        String buffer;
        String text(m_encoding.Decode(group.Value(), buffer));
        // Characters beyond the code page.
        for (size_t at = text.find("\\U+"); at != String::npos; at = text.find("\\U+", at + 1)) {
            if (at + 7 > text.size())
                break;
            const auto code = ParseHandle(StringView(text).substr(at + 3, 4));
            // U+0000, which no text of the formats holds whole, stands as it is.
            if (!code || *code == 0 || StringView(text).substr(at + 3, 4).find_first_of(" +-") != StringView::npos)
                continue;
            const char16_t unit = static_cast<char16_t>(*code);
            const String utf8 = FromUtf16(StringView(reinterpret_cast<const char*>(&unit), 2));
            text.replace(at, 7, utf8);
        }
        return text;
    }

    double Real(const Record& record, int code, double otherwise, size_t from = 0) const {
        const Pair* group = record.Find(code, from);
        return group ? Real(*group) : otherwise;
    }
    int64_t Integer(const Record& record, int code, int64_t otherwise, size_t from = 0) const {
        const Pair* group = record.Find(code, from);
        return group ? Integer(*group) : otherwise;
    }
    String Text(const Record& record, int code, StringView otherwise = {}, size_t from = 0) const {
        const Pair* group = record.Find(code, from);
        return group ? Text(*group) : String(otherwise);
    }
    Handle HandleOf(const Record& record, int code, size_t from = 0) const {
        const Pair* group = record.Find(code, from);
        return group ? HandleOf(*group) : 0;
    }
    Point3 PointOf(const Record& record, int code, Point3 otherwise = {}, size_t from = 0) const {
        const Pair* x = record.Find(code, from);
        if (!x)
            return otherwise;
        const size_t at = x - record.groups.data();
        Point3 point{Real(*x), 0, 0};
        if (at + 1 < record.groups.size() && record.groups[at + 1].code == code + 10)
            point.y = Real(record.groups[at + 1]);
        if (at + 2 < record.groups.size() && record.groups[at + 2].code == code + 20)
            point.z = Real(record.groups[at + 2]);
        return point;
    }

    /// A tagged value from `groups[at]`, stepping over the Y and Z of a point.
    TaggedValue Tagged(std::span<const Pair> groups, size_t& at) const {
        const Pair& group = groups[at++];
        const auto kind = KindOfCode(group.code).value_or(ValueKind::Text);
        switch (kind) {
            case ValueKind::Real: return {group.code, Real(group)};
            case ValueKind::Integer: return {group.code, Integer(group)};
            case ValueKind::Handle: return {group.code, HandleText(HandleOf(group))};
            case ValueKind::Binary: return {group.code, String(Trim(group.Value()))};
            case ValueKind::Point: {
                Point3 point{Real(group), 0, 0};
                if (at < groups.size() && groups[at].code == group.code + 10)
                    point.y = Real(groups[at++]);
                if (at < groups.size() && groups[at].code == group.code + 20)
                    point.z = Real(groups[at++]);
                return {group.code, point};
            }
            case ValueKind::Text: break;
        }
        return {group.code, Text(group)};
    }

    // Sections.

    void Decoder() {
        if (m_drawing.version >= "AC1021")
            m_encoding = TextEncoding();
        else if (EqualsNoCase(m_drawing.codePage, "ANSI_1252") || m_drawing.codePage.empty())
            m_encoding = TextEncoding::Western();
        else
            m_encoding =
                TextEncoding::Named(ReplaceAll(m_drawing.codePage, "_", " ")).value_or(TextEncoding::Western());
    }

    void Header() {
        // One run of variables, each a 9 group with its values.
        const Record record = Current() && Current()->code != 0 ? Next() : Record{};
        for (size_t at = 0; at + 1 < record.groups.size(); ++at) {
            if (record.groups[at].code != 9)
                continue;
            const StringView variable = Trim(record.groups[at].Value());
            const Pair& first = record.groups[at + 1];
            if (variable == "$ACADVER") {
                m_drawing.version = String(Trim(first.Value()));
                if (!IsReadDxfVersion(m_drawing.version))
                    throw Error(msg::DxfUnknownVersion(m_name, LeftBytes(m_drawing.version, 20)));
            } else if (variable == "$DWGCODEPAGE") {
                m_drawing.codePage = String(Trim(first.Value()));
            } else if (variable == "$EXTMIN" || variable == "$EXTMAX") {
                const Record rest{record.groups.subspan(at + 1)};
                (variable == "$EXTMIN" ? m_drawing.extentMin : m_drawing.extentMax) = PointOf(rest, 10);
                (variable == "$EXTMIN" ? m_extentMinStated : m_extentMaxStated) = true;
            } else if (variable == "$INSUNITS") {
                m_drawing.units = static_cast<int>(Integer(first));
            }
        }
        m_versionSeen = true;
        Decoder();
        SkipSection();
    }

    void Classes() {
        while (!AtEndOfSection()) {
            const Record record = Next();
            if (record.Type() != "CLASS")
                continue;
            m_drawing.classes.push_back({.dxfName = Text(record, 1),
                                         .cppName = Text(record, 2),
                                         .application = Text(record, 3),
                                         .flags = static_cast<int>(Integer(record, 90, 0)),
                                         .isEntity = Integer(record, 281, 0) != 0});
        }
    }

    void Tables() {
        while (!AtEndOfSection()) {
            const Record record = Next();
            if (record.Type() != "TABLE")
                continue;
            const String table = Text(record, 2);
            if (const Handle head = HandleOf(record, 5))
                m_drawing.tableHeads[table] = {head, ExtensionDictionaryOf(record)};
            while (true) {
                const Pair* current = Current();
                if (!current)
                    throw Error(msg::DxfNoEnd(m_name));
                if (Trim(current->Value()) == "ENDTAB" && current->code == 0) {
                    Advance();
                    break;
                }
                if (Trim(current->Value()) == "ENDSEC" || Trim(current->Value()) == "EOF")
                    throw Unsound(*current, "a table has no ENDTAB");
                TableRecord(table, Next());
            }
        }
    }

    /// Its groups after the name and the flags, as it came, but for the reactors and the extension dictionary.
    void DimensionStyle(const Record& record) {
        DimStyle style{.handle = HandleOf(record, 105),
                       .name = Text(record, 2),
                       .flags = static_cast<int>(Integer(record, 70, 0))};
        const std::span<const Pair> groups = record.groups.first(record.DataEnd());
        bool inBraces = false;
        for (size_t at = 1; at < groups.size();) {
            const int code = groups[at].code;
            if (code == 102) {
                inBraces = Trim(groups[at++].Value()).starts_with('{');
                continue;
            }
            if (inBraces || code == 5 || code == 105 || code == 330 || code == 100 || code == 2 || code == 70) {
                ++at;
                continue;
            }
            // Styles were long left unread, and some writers give them values of another kind, as a name for a
            // pointer: such a group is left out, as it would be of no use to a reader.
            const size_t from = at;
            try {
                style.groups.push_back(Tagged(groups, at));
            } catch (const Error&) {
                at = from + 1;
            }
        }
        if (!EqualsNoCase(style.name, "Standard") || !style.groups.empty())
            m_drawing.dimStyles.push_back(std::move(style));
    }

    void TableRecord(StringView table, const Record& record) {
        // A dimension style has its handle in 105.
        if (record.Type() == "DIMSTYLE") {
            if (table == "DIMSTYLE")
                DimensionStyle(record);
            return;
        }
        const Handle handle = HandleOf(record, 5);
        const String name = Text(record, 2);
        const int flags = static_cast<int>(Integer(record, 70, 0));
        if (table == "LAYER" && record.Type() == "LAYER") {
            const int color = static_cast<int>(Integer(record, 62, 7));
            Layer layer{.handle = handle, .name = name, .color = static_cast<int16_t>(std::abs(color))};
            if (const Pair* trueColor = record.Find(420))
                layer.trueColor = static_cast<uint32_t>(Integer(*trueColor));
            layer.linetype = Text(record, 6, "Continuous");
            layer.lineWeight = static_cast<int16_t>(Integer(record, 370, -3));
            layer.frozen = flags & 1;
            layer.frozenInNewViewports = flags & 2;
            layer.locked = flags & 4;
            layer.off = color < 0;
            layer.plottable = Integer(record, 290, 1) != 0;
            m_drawing.layers.push_back(std::move(layer));
        } else if (table == "LTYPE" && record.Type() == "LTYPE") {
            Linetype linetype{.handle = handle, .name = name, .description = Text(record, 3)};
            for (const Pair& group : record.groups.subspan(0, record.DataEnd()))
                if (group.code == 49)
                    linetype.pattern.push_back(Real(group));
            m_drawing.linetypes.push_back(std::move(linetype));
        } else if (table == "STYLE" && record.Type() == "STYLE") {
            m_drawing.textStyles.push_back({.handle = handle,
                                            .name = name,
                                            .font = Text(record, 3),
                                            .bigFont = Text(record, 4),
                                            .height = Real(record, 40, 0),
                                            .widthFactor = Real(record, 41, 1),
                                            .oblique = Real(record, 50, 0),
                                            .flags = flags,
                                            .generation = static_cast<int>(Integer(record, 71, 0))});
        } else if (table == "APPID" && record.Type() == "APPID") {
            m_drawing.appIds.push_back({.handle = handle, .name = name});
        } else if (table == "VPORT" && record.Type() == "VPORT") {
            const Point3 center = PointOf(record, 12);
            m_drawing.viewports.push_back({.handle = handle,
                                           .name = name,
                                           .center = {center.x, center.y, 0},
                                           .height = Real(record, 40, 1),
                                           .aspect = Real(record, 41, 1)});
        } else if (table == "BLOCK_RECORD" && record.Type() == "BLOCK_RECORD") {
            m_records[FoldCase(name)] = handle;
        }
    }

    void Blocks() {
        m_inBlocks = true;
        const struct Done {
            bool& inBlocks;
            ~Done() { inBlocks = false; }
        } done{m_inBlocks};
        while (!AtEndOfSection()) {
            const Record record = Next();
            if (record.Type() != "BLOCK")
                continue;
            Block block{.begin = HandleOf(record, 5),
                        .name = Text(record, 2),
                        .description = Text(record, 4),
                        .base = PointOf(record, 10),
                        .flags = static_cast<int>(Integer(record, 70, 0))};
            const auto known = m_records.find(FoldCase(block.name));
            block.record = known != m_records.end() ? known->second : HandleOf(record, 330);
            while (true) {
                const Pair* current = Current();
                if (!current || Trim(current->Value()) == "ENDSEC" || Trim(current->Value()) == "EOF")
                    throw Unsound(current ? *current : Pair{.line = m_source.Lines()}, "a block has no ENDBLK");
                if (Trim(current->Value()) == "ENDBLK") {
                    block.end = HandleOf(Next(), 5);
                    break;
                }
                if (auto entity = ReadEntity())
                    block.entities.push_back(std::move(*entity));
            }
            m_drawing.blocks.push_back(std::move(block));
        }
    }

    void EntitiesSection() {
        while (!AtEndOfSection())
            if (auto entity = ReadEntity()) {
                (m_paper ? m_paperEntities : m_modelEntities).push_back(std::move(*entity));
            }
    }

    void Objects() {
        // The objects of a stream's text file are split into their groups on all threads, run by run, and taken here
        // in their order; what no run takes is read group by group.
        if (m_streaming && m_source.IsText())
            ObjectRuns();
        while (!AtEndOfSection()) {
            if (std::optional<Record> kept = m_streaming ? NextObject() : std::optional(Next()))
                AddObject(*kept);
        }
    }

    /// What the checks of the whole drawing need of an object that is left out: its handle, whether it is a
    /// dictionary, and then the handles of its entries.
    struct LeftObject {
        Handle self = 0;
        bool dictionary = false;
        std::vector<Handle> entries;
    };

    /// The records of a run of whole records, split into their groups, up to the failure that ended the split if one
    /// did. Of a record that is surely left out, as its run shows, only what the checks need is kept.
    struct RecordRun {
        std::vector<Record> records;
        std::vector<std::optional<LeftObject>> left;
        std::exception_ptr failure;
    };

    static RecordRun SplitRun(StringView name, const String& lines, uint32_t firstLine, const HandleSet& model) {
        RecordRun run;
        try {
            DxfReader reader(GroupSource::Lines(lines, name, firstLine - 1), name);
            while (reader.m_hasCurrent)
                run.records.push_back(reader.Next());
        } catch (...) {
            run.failure = std::current_exception();
        }
        HandleSet dictionaries;
        run.left.reserve(run.records.size());
        for (Record& record : run.records) {
            run.left.push_back(SurelyLeft(record, model, dictionaries));
            if (run.left.back())
                record = Record{};
        }
        return run;
    }

    /// Of an object that hangs from an entity of model space, as its owner says, or from a dictionary of its run
    /// before it that does: what `Sieve` would note of it. None where that takes the objects of other runs, or where
    /// `Sieve` would find a handle that it cannot read, which it then reports.
    static std::optional<LeftObject> SurelyLeft(const Record& record, const HandleSet& model, HandleSet& dictionaries) {
        LeftObject object{.dictionary = IsDictionaryType(record.Type())};
        int depth = 0;
        bool decided = false, afterKey = false;
        for (const Pair& group : record.groups) {
            if (group.code == 5 && !decided) {
                const std::optional<Handle> self = ParseHandle(group.Value());
                if (!self)
                    return std::nullopt;
                object.self = *self;
            } else if (group.code == 102) {
                depth += Trim(group.Value()).starts_with('{') ? 1 : -1;
            } else if (group.code == 330 && depth <= 0 && !decided) {
                decided = true;
                const std::optional<Handle> owner = ParseHandle(group.Value());
                if (!owner || *owner == 0 || !(model.Contains(*owner) || dictionaries.Contains(*owner)))
                    return std::nullopt;
            } else if (decided && object.dictionary && object.self && afterKey &&
                       (group.code == 350 || group.code == 360)) {
                const std::optional<Handle> held = ParseHandle(group.Value());
                if (!held)
                    return std::nullopt;
                object.entries.push_back(*held);
            }
            afterKey = group.code == 3;
        }
        if (!decided)
            return std::nullopt;
        if (object.dictionary && object.self)
            dictionaries.Insert(object.self);
        return object;
    }

    /// Takes the objects of the runs of whole records that can be told apart from here on, split on all threads, in
    /// their order, as `NextObject` would take them; what splitting or reading them throws, it throws after the objects
    /// before. The reader then stands at the first record that no run took. The entities of model space are all known
    /// by now: the runs read their handles while no entity is read.
    void ObjectRuns() {
        RunsAhead<RecordRun> runs(*this,
                                  [name = m_name, &model = m_modelHandles](const String& lines, uint32_t firstLine) {
                                      return SplitRun(name, lines, firstLine, model);
                                  });
        for (RecordRun run; runs.Take(run);) {
            for (size_t at = 0; at < run.records.size(); ++at) {
                if (run.left[at])
                    NoteLeft(*run.left[at]);
                else if (!LeavesOut(run.records[at]))
                    AddObject(run.records[at]);
            }
            if (run.failure)
                std::rethrow_exception(run.failure);
        }
    }

    /// Notes an object left out as `Sieve` notes it.
    void NoteLeft(const LeftObject& object) {
        if (!object.self)
            return;
        NoteFileHandle(object.self, m_leftHandles);
        m_leftMost = std::max(m_leftMost, object.self);
        if (!object.dictionary)
            return;
        m_leftDictionaries.Insert(object.self);
        for (const Handle held : object.entries) {
            m_leftEntries.emplace_back(object.self, held);
            if (m_leftEntries.size() >= 2 * m_entriesKept + c_entriesUnpruned)
                PruneLeftEntries(object.self);
        }
    }

    /// What the checks of the whole drawing need of an object of a stream, seen a group at a time: whether it hangs
    /// from an entity of model space, as its owner says, and then its handle and, of a dictionary, those of its
    /// entries.
    struct ObjectSieve {
        bool dictionary = false;
        Handle self = 0;
        int depth = 0;
        bool decided = false, left = false, afterKey = false;
    };

    void Sieve(ObjectSieve& sieve, const Pair& group) {
        if (group.code == 5 && !sieve.decided) {
            sieve.self = HandleOf(group);
        } else if (group.code == 102) {
            sieve.depth += Trim(group.Value()).starts_with('{') ? 1 : -1;
        } else if (group.code == 330 && sieve.depth <= 0 && !sieve.decided) {
            sieve.decided = true;
            sieve.left = OfModelEntity(HandleOf(group));
            if (sieve.left && sieve.self) {
                NoteFileHandle(sieve.self, m_leftHandles);
                m_leftMost = std::max(m_leftMost, sieve.self);
                if (sieve.dictionary)
                    m_leftDictionaries.Insert(sieve.self);
            }
        } else if (sieve.left && sieve.dictionary && sieve.self && sieve.afterKey &&
                   (group.code == 350 || group.code == 360)) {
            m_leftEntries.emplace_back(sieve.self, HandleOf(group));
            if (m_leftEntries.size() >= 2 * m_entriesKept + c_entriesUnpruned)
                PruneLeftEntries(sieve.self);
        }
        sieve.afterKey = group.code == 3;
    }

    static bool IsDictionaryType(StringView type) { return type == "DICTIONARY" || type == "ACDBDICTIONARYWDFLT"; }

    /// Whether a stream leaves out a whole record, as `NextObject` would leave it out.
    bool LeavesOut(const Record& record) {
        ObjectSieve sieve{.dictionary = IsDictionaryType(record.Type())};
        for (const Pair& group : record.groups)
            Sieve(sieve, group);
        return sieve.left;
    }

    /// Puts an object into the drawing; one of a handle that another has is refused.
    void AddObject(const Record& record) {
        Object object{.handle = HandleOf(record, 5), .owner = HandleOf(record, 330)};
        object.extensionDictionary = ExtensionDictionaryOf(record);
        const StringView type = record.Type();
        if (IsDictionaryType(type)) {
            Dictionary dictionary{.hardOwner = record.Find(360, 1) != nullptr};
            if (const Pair* hard = record.Find(280))
                dictionary.hardOwner = Integer(*hard) != 0;
            for (size_t at = 1; at + 1 < record.groups.size(); ++at)
                if (record.groups[at].code == 3 &&
                    (record.groups[at + 1].code == 350 || record.groups[at + 1].code == 360))
                    dictionary.entries.emplace_back(Text(record.groups[at]), HandleOf(record.groups[at + 1]));
            object.data = std::move(dictionary);
        } else if (type == "XRECORD") {
            Xrecord xrecord;
            size_t at = record.Subclass("AcDbXrecord");
            at = at ? at + 1 : 1;
            while (at < record.groups.size() && record.groups[at].code != 100 && record.groups[at].code != 5 &&
                   (record.groups[at].code == 330 || record.groups[at].code == 102))
                ++at;
            if (at < record.groups.size() && record.groups[at].code == 280 && m_drawing.version >= "AC1015")
                ++at;
            while (at < record.groups.size())
                xrecord.values.push_back(Tagged(record.groups, at));
            object.data = std::move(xrecord);
        } else if (type == "GROUP") {
            Group group{.description = Text(record, 300), .selectable = Integer(record, 71, 1) != 0};
            for (const Pair& item : record.groups.subspan(0, record.DataEnd()))
                if (item.code == 340)
                    group.entities.push_back(HandleOf(item));
            object.data = std::move(group);
        } else if (type == "MLINESTYLE") {
            MLineStyle style{.name = Text(record, 2),
                             .description = Text(record, 3),
                             .flags = static_cast<int>(Integer(record, 70, 0)),
                             .fillColor = static_cast<int16_t>(Integer(record, 62, 256)),
                             .startAngle = Real(record, 51, 90),
                             .endAngle = Real(record, 52, 90)};
            for (size_t at = 1; at < record.groups.size(); ++at)
                if (record.groups[at].code == 49) {
                    style.elements.push_back({.offset = Real(record.groups[at])});
                    if (at + 1 < record.groups.size() && record.groups[at + 1].code == 62)
                        style.elements.back().color = static_cast<int16_t>(Integer(record.groups[at + 1]));
                    if (at + 2 < record.groups.size() && record.groups[at + 2].code == 6)
                        style.elements.back().linetype = Text(record.groups[at + 2]);
                }
            object.data = std::move(style);
        } else if (type == "IMAGEDEF") {
            const Point3 size = PointOf(record, 10, {1, 1, 0}), pixel = PointOf(record, 11, {1, 1, 0});
            object.data = ImageDefinition{.file = Text(record, 1),
                                          .pixelsU = size.x,
                                          .pixelsV = size.y,
                                          .pixelWidth = pixel.x,
                                          .pixelHeight = pixel.y};
        } else {
            OtherObject other{.type = String(type)};
            size_t at = 1;
            while (at < record.groups.size() &&
                   (record.groups[at].code == 5 || record.groups[at].code == 330 || record.groups[at].code == 102 ||
                    (record.groups[at].code == 360 && object.extensionDictionary)))
                ++at;
            while (at < record.groups.size())
                other.groups.push_back(Tagged(record.groups, at));
            object.data = std::move(other);
        }
        const Handle handle = object.handle;
        if (handle == 0)
            return;
        if (!m_drawing.objects.emplace(handle, std::move(object)).second)
            throw Error(msg::DxfHandleLoop(m_name, Format("handle {} is used twice", HandleText(handle))));
    }

    /// Whether a stream leaves out an object of that owner: the extension dictionary of an entity of model space, or
    /// what such a dictionary holds, which nothing that walks the entities reads.
    bool OfModelEntity(Handle owner) {
        if (owner == 0)
            return false;
        return IsLeftDictionary(owner) || m_modelHandles.Contains(owner);
    }

    /// Notes a handle that the file gives an entity of model space or an object left out, in its set; one that the
    /// file gave before is kept to be refused at the end, unless the reader gave it.
    void NoteFileHandle(Handle handle, HandleSet& set) {
        if (m_modelHandles.Contains(handle) || m_leftHandles.Contains(handle) || !set.Insert(handle))
            m_twice.push_back(handle);
    }

    /// Entries of the dictionaries left out that are kept whatever they hold, before those that lead to no dictionary
    /// are let go of.
    static constexpr size_t c_entriesUnpruned = 1 << 16;

    /// Lets go of the entries of the dictionaries left out that hold a handle known to be no dictionary, or a
    /// dictionary left out, read whole, whose entries have all been let go of, since no dictionary can lead back to
    /// itself through them. `reading` is the dictionary whose entries are being read.
    void PruneLeftEntries(Handle reading) {
        std::erase_if(m_leftEntries, [&](const std::pair<Handle, Handle>& entry) {
            const Handle held = entry.second;
            if (IsLeftDictionary(held))
                return false;
            if (m_leftHandles.Contains(held) || m_modelHandles.Contains(held))
                return true;
            const auto kept = m_drawing.objects.find(held);
            return kept != m_drawing.objects.end() && !std::holds_alternative<Dictionary>(kept->second.data);
        });
        for (size_t before = 0; before != m_leftEntries.size();) {
            before = m_leftEntries.size();
            std::ranges::sort(m_leftEntries);
            std::vector<bool> leadsNowhere(m_leftEntries.size());
            for (size_t at = 0; at < m_leftEntries.size(); ++at) {
                const Handle held = m_leftEntries[at].second;
                leadsNowhere[at] =
                    held != reading && IsLeftDictionary(held) &&
                    !std::ranges::binary_search(m_leftEntries, held, {}, &std::pair<Handle, Handle>::first);
            }
            size_t kept = 0;
            for (size_t at = 0; at < m_leftEntries.size(); ++at)
                if (!leadsNowhere[at])
                    m_leftEntries[kept++] = m_leftEntries[at];
            m_leftEntries.resize(kept);
        }
        m_entriesKept = m_leftEntries.size();
    }

    /// The next object of a stream, as `Next` gives it; but one that hangs from an entity of model space, as its
    /// owner says, is only gone through for what the checks of the whole drawing need, its handle and, of a
    /// dictionary, those of its entries: none then.
    std::optional<Record> NextObject() {
        if (!m_hasCurrent)
            throw Error(msg::DxfNoEnd(m_name));
        Record record{.storage = std::make_unique<Record::Storage>()};
        std::vector<Pair>& groups = record.storage->groups;
        String& bytes = record.storage->bytes;
        ObjectSieve sieve{.dictionary = IsDictionaryType(Trim(m_current.Value()))};
        Pair group = m_current;
        while (true) {
            if (!sieve.left) {
                groups.push_back(group);
                bytes += group.Value();
            }
            Sieve(sieve, group);
            m_hasCurrent = m_source.Next(group);
            if (!m_hasCurrent || group.code == 0)
                break;
        }
        if (m_hasCurrent) {
            m_currentValue.assign(group.Value());
            m_current = group;
            m_current.data = m_currentValue.data();
        }
        if (sieve.left)
            return std::nullopt;
        size_t offset = 0;
        for (Pair& held : groups) {
            held.data = bytes.data() + offset;
            offset += held.size;
        }
        record.groups = groups;
        return record;
    }

    bool IsLeftDictionary(Handle handle) const { return m_leftDictionaries.Contains(handle); }

    Handle ExtensionDictionaryOf(const Record& record) const {
        for (size_t at = 1; at + 1 < record.groups.size() && record.groups[at].code != 100; ++at)
            if (record.groups[at].code == 102 && Trim(record.groups[at].Value()) == "{ACAD_XDICTIONARY" &&
                record.groups[at + 1].code == 360)
                return HandleOf(record.groups[at + 1]);
        return 0;
    }

    // Entities.

    EntityCommon CommonOf(const Record& record) {
        EntityCommon common;
        common.handle = HandleOf(record, 5);
        common.owner = HandleOf(record, 330);
        common.extensionDictionary = ExtensionDictionaryOf(record);
        common.layer = Text(record, 8, "0");
        common.linetype = Text(record, 6, "ByLayer");
        common.color = static_cast<int16_t>(Integer(record, 62, 256));
        if (const Pair* trueColor = record.Find(420))
            common.trueColor = static_cast<uint32_t>(Integer(*trueColor));
        common.lineWeight = static_cast<int16_t>(Integer(record, 370, -1));
        common.linetypeScale = Real(record, 48, 1);
        common.invisible = Integer(record, 60, 0) != 0;
        common.thickness = Real(record, 39, 0);
        common.extrusion = PointOf(record, 210, {0, 0, 1});
        const size_t xdata = record.DataEnd();
        for (size_t at = xdata; at < record.groups.size();) {
            if (record.groups[at].code == 1001) {
                common.xdata.push_back({.application = Text(record.groups[at])});
                ++at;
                continue;
            }
            if (common.xdata.empty()) {
                ++at;
                continue;
            }
            TaggedValue value = Tagged(record.groups, at);
            // A control character of a text goes in the caret notation, which the drawing's writer may use too.
            if (auto* text = std::get_if<String>(&value.value))
                *text = CaretUnescaped(*text);
            common.xdata.back().values.push_back(std::move(value));
        }
        return common;
    }

    void ReadText(const Record& record, TextBase& text) {
        text.position = PointOf(record, 10);
        text.alignment = PointOf(record, 11);
        text.height = Real(record, 40, 1);
        // In the caret notation, as other readers take it.
        text.value = CaretUnescaped(Text(record, 1));
        text.rotation = Real(record, 50, 0);
        text.widthFactor = Real(record, 41, 1);
        text.oblique = Real(record, 51, 0);
        text.style = Text(record, 7, "Standard");
        text.generation = static_cast<int>(Integer(record, 71, 0));
        text.horizontal = static_cast<int>(Integer(record, 72, 0));
    }

    /// A text that is not on its baseline at the left hangs from its alignment point, and one that lacks it from its
    /// first point.
    void ReadAlignment(const Record& record, int verticalCode, TextBase& text) {
        text.vertical = static_cast<int>(Integer(record, verticalCode, 0));
        if ((text.horizontal != 0 || text.vertical != 0) && !record.Find(11))
            text.alignment = text.position;
    }

    /// Of a SPLINE, and of the spline that a HELIX is drawn as, whose own groups follow from its subclass
    /// AcDbHelix on.
    Spline ReadSpline(const Record& record) {
        size_t end = record.DataEnd();
        for (size_t at = 0; at < end; ++at)
            if (record.groups[at].code == 100 && Trim(record.groups[at].Value()) == "AcDbHelix")
                end = at;
        const auto found = [&](int code) {
            const Pair* group = record.Find(code);
            return group && group < record.groups.data() + end;
        };
        Spline spline{.flags = static_cast<int>(Integer(record, 70, 0)),
                      .degree = static_cast<int>(Integer(record, 71, 3)),
                      .knotTolerance = found(42) ? Real(record, 42, 1e-10) : 1e-10,
                      .controlTolerance = found(43) ? Real(record, 43, 1e-10) : 1e-10,
                      .fitTolerance = found(44) ? Real(record, 44, 1e-10) : 1e-10};
        if (found(12))
            spline.startTangent = PointOf(record, 12);
        if (found(13))
            spline.endTangent = PointOf(record, 13);
        for (size_t at = 0; at < end; ++at) {
            const int code = record.groups[at].code;
            if (code == 40)
                spline.knots.push_back(Real(record.groups[at]));
            else if (code == 41)
                spline.weights.push_back(Real(record.groups[at]));
            else if (code == 10 || code == 11)
                (code == 10 ? spline.controlPoints : spline.fitPoints).push_back(PointOf(record, code, {}, at));
        }
        return spline;
    }

    /// Reads the groups of a hatch in their order; counts say how many of each follow.
    class Cursor {
    public:
        Cursor(const DxfReader& reader, const Record& record, size_t at)
            : m_reader(reader), m_record(record), m_at(at) {}

        const Pair* Take(int code) {
            if (m_at < m_record.groups.size() && m_record.groups[m_at].code == code)
                return &m_record.groups[m_at++];
            return nullptr;
        }
        int64_t Integer(int code, int64_t otherwise = 0) {
            const Pair* group = Take(code);
            return group ? m_reader.Integer(*group) : otherwise;
        }
        double Real(int code, double otherwise = 0) {
            const Pair* group = Take(code);
            return group ? m_reader.Real(*group) : otherwise;
        }
        Point3 Point2(int code) {
            Point3 point;
            point.x = Real(code);
            point.y = Real(code + 10);
            return point;
        }
        Point3 Point3D(int code) {
            Point3 point = Point2(code);
            point.z = Real(code + 20);
            return point;
        }
        /// A count that cannot be more than the groups left.
        size_t Count(int code) {
            const int64_t count = Integer(code);
            if (count < 0 || static_cast<size_t>(count) > m_record.groups.size())
                throw m_reader.Unsound(m_record.groups[std::min(m_at, m_record.groups.size()) - 1],
                                       "a count exceeds what follows");
            return static_cast<size_t>(count);
        }
        void SkipTo(std::initializer_list<int> codes) {
            while (m_at < m_record.groups.size() && std::ranges::find(codes, m_record.groups[m_at].code) == codes.end())
                ++m_at;
        }
        size_t At() const { return m_at; }
        const Pair& Last() const { return m_record.groups[m_at - 1]; }
        void Back() { --m_at; }

    private:
        const DxfReader& m_reader;
        const Record& m_record;
        size_t m_at;
    };

    Hatch ReadHatch(const Record& record) {
        Hatch hatch;
        const size_t start = record.Subclass("AcDbHatch");
        hatch.elevation = PointOf(record, 10, {}, start).z;
        hatch.pattern = Text(record, 2, "SOLID", start);
        hatch.solid = Integer(record, 70, 1, start) != 0;
        hatch.associative = Integer(record, 71, 0, start) != 0;
        const Pair* loops = record.Find(91, start);
        if (!loops)
            return hatch;
        Cursor cursor(*this, record, static_cast<size_t>(loops - record.groups.data()));
        const size_t loopCount = cursor.Count(91);
        for (size_t loopAt = 0; loopAt < loopCount; ++loopAt) {
            cursor.SkipTo({92});
            HatchLoop loop{.flags = static_cast<int>(cursor.Integer(92, 1))};
            if (loop.flags & HatchLoop::c_polyline) {
                const bool bulges = cursor.Integer(72) != 0;
                loop.closed = cursor.Integer(73, 1) != 0;
                const size_t count = cursor.Count(93);
                for (size_t at = 0; at < count; ++at) {
                    const Point3 point = cursor.Point2(10);
                    const double bulge = bulges ? cursor.Real(42) : 0;
                    loop.vertices.push_back({.x = point.x, .y = point.y, .bulge = bulge});
                }
            } else {
                const size_t count = cursor.Count(93);
                for (size_t at = 0; at < count; ++at)
                    loop.edges.push_back(ReadEdge(cursor));
            }
            const size_t sources = cursor.Count(97);
            for (size_t at = 0; at < sources; ++at)
                cursor.Take(330);
            hatch.loops.push_back(std::move(loop));
        }
        cursor.SkipTo({75});
        hatch.style = static_cast<int>(cursor.Integer(75));
        hatch.patternType = static_cast<int>(cursor.Integer(76, 1));
        hatch.angle = Real(record, 52, 0, cursor.At());
        hatch.scale = Real(record, 41, 1, cursor.At());
        if (const Pair* seeds = record.Find(98, cursor.At())) {
            Cursor seedCursor(*this, record, static_cast<size_t>(seeds - record.groups.data()));
            const size_t count = seedCursor.Count(98);
            for (size_t at = 0; at < count; ++at)
                hatch.seeds.push_back(seedCursor.Point2(10));
        }
        return hatch;
    }

    HatchEdge ReadEdge(Cursor& cursor) {
        HatchEdge edge;
        const int64_t kind = cursor.Integer(72, 1);
        if (kind < 1 || kind > 4)
            throw Error(msg::DxfUnsound(m_name, Format("a hatch edge is of kind {}", kind)));
        edge.kind = static_cast<HatchEdge::Kind>(kind);
        switch (edge.kind) {
            case HatchEdge::Kind::Line:
                edge.start = cursor.Point2(10);
                edge.end = cursor.Point2(11);
                break;
            case HatchEdge::Kind::Arc:
            case HatchEdge::Kind::Ellipse:
                edge.start = cursor.Point2(10);
                if (edge.kind == HatchEdge::Kind::Ellipse)
                    edge.end = cursor.Point2(11);
                edge.radius = cursor.Real(40);
                edge.startAngle = cursor.Real(50);
                edge.endAngle = cursor.Real(51);
                edge.counterClockwise = cursor.Integer(73, 1) != 0;
                break;
            case HatchEdge::Kind::Spline: {
                Spline& spline = edge.spline;
                spline.degree = static_cast<int>(cursor.Integer(94, 3));
                const bool rational = cursor.Integer(73) != 0, periodic = cursor.Integer(74) != 0;
                spline.flags = (rational ? 4 : 0) | (periodic ? 2 : 0) | 8;
                const size_t knots = cursor.Count(95), points = cursor.Count(96);
                for (size_t at = 0; at < knots; ++at)
                    spline.knots.push_back(cursor.Real(40));
                for (size_t at = 0; at < points; ++at) {
                    spline.controlPoints.push_back(cursor.Point2(10));
                    if (const Pair* weight = cursor.Take(42))
                        spline.weights.push_back(Real(*weight));
                }
                if (m_drawing.version >= "AC1021" && cursor.Take(97)) {
                    const size_t count = static_cast<size_t>(Integer(cursor.Last()));
                    for (size_t at = 0; at < count && cursor.Take(11); ++at) {
                        cursor.Back();
                        spline.fitPoints.push_back(cursor.Point2(11));
                    }
                    if (cursor.Take(12)) {
                        cursor.Back();
                        spline.startTangent = cursor.Point2(12);
                    }
                    if (cursor.Take(13)) {
                        cursor.Back();
                        spline.endTangent = cursor.Point2(13);
                    }
                }
                break;
            }
        }
        return edge;
    }

    std::optional<Entity> ReadEntity() {
        const Record record = Next();
        const StringView type = record.Type();
        Entity entity{.common = CommonOf(record)};
        const bool paper = Integer(record, 67, 0) == 1;
        const size_t end = record.DataEnd();
        if (type == "LINE") {
            entity.data = Line{PointOf(record, 10), PointOf(record, 11)};
        } else if (type == "POINT") {
            entity.data = PointEntity{PointOf(record, 10), Real(record, 50, 0)};
        } else if (type == "CIRCLE") {
            entity.data = Circle{PointOf(record, 10), Real(record, 40, 0)};
        } else if (type == "ARC") {
            entity.data = Arc{PointOf(record, 10), Real(record, 40, 0), Real(record, 50, 0), Real(record, 51, 360)};
        } else if (type == "ELLIPSE") {
            entity.data = Ellipse{PointOf(record, 10), PointOf(record, 11, {1, 0, 0}), Real(record, 40, 1),
                                  Real(record, 41, 0), Real(record, 42, 2 * std::numbers::pi)};
        } else if (type == "SPLINE" || type == "HELIX") {
            entity.data = ReadSpline(record);
        } else if (type == "TEXT") {
            cad::Text text;
            ReadText(record, text);
            ReadAlignment(record, 73, text);
            entity.data = std::move(text);
        } else if (type == "ATTDEF") {
            AttributeDefinition definition;
            ReadText(record, definition);
            definition.tag = Text(record, 2);
            definition.prompt = Text(record, 3);
            definition.flags = static_cast<int>(Integer(record, 70, 0));
            definition.fieldLength = static_cast<int>(Integer(record, 73, 0));
            ReadAlignment(record, 74, definition);
            entity.data = std::move(definition);
        } else if (type == "SHAPE") {
            entity.data = Shape{PointOf(record, 10), Text(record, 2),     Real(record, 40, 1),
                                Real(record, 50, 0), Real(record, 41, 1), Real(record, 51, 0)};
        } else if (type == "TRACE" || type == "SOLID" || type == "3DFACE") {
            Corners corners;
            for (int at = 0; at < 4; ++at)
                corners.corners[at] = PointOf(record, 10 + at);
            if (type == "TRACE")
                entity.data = Trace{corners};
            else if (type == "SOLID")
                entity.data = Solid{corners};
            else
                entity.data = Face{{corners.corners, static_cast<int>(Integer(record, 70, 0))}};
        } else if (type == "INSERT") {
            entity.data = ReadInsert(record, entity.common.handle);
        } else if (type == "ACAD_TABLE") {
            entity.data = ReadTable(record);
        } else if (type == "POLYLINE") {
            entity.data = ReadPolyline(record, entity.common.handle);
        } else if (type == "LWPOLYLINE") {
            LwPolyline polyline{.closed = (Integer(record, 70, 0) & 1) != 0,
                                .elevation = Real(record, 38, 0),
                                .constantWidth = Real(record, 43, 0)};
            // As many vertices as it has points, and no more room.
            polyline.vertices.reserve(std::ranges::count(record.groups.first(end), 10, &Pair::code));
            for (size_t at = 0; at < end; ++at) {
                const Pair& group = record.groups[at];
                if (group.code == 10) {
                    polyline.vertices.push_back({.x = Real(group)});
                } else if (!polyline.vertices.empty()) {
                    LwVertex& vertex = polyline.vertices.back();
                    if (group.code == 20)
                        vertex.y = Real(group);
                    else if (group.code == 40)
                        vertex.startWidth = Real(group);
                    else if (group.code == 41)
                        vertex.endWidth = Real(group);
                    else if (group.code == 42)
                        vertex.bulge = Real(group);
                }
            }
            entity.data = std::move(polyline);
        } else if (type == "HATCH") {
            entity.data = ReadHatch(record);
        } else if (type == "DIMENSION") {
            entity.data = Dimension{.block = Text(record, 2),
                                    .style = Text(record, 3, "Standard"),
                                    .text = Text(record, 1),
                                    .type = static_cast<int>(Integer(record, 70, 0) & 15),
                                    .attachment = static_cast<int>(Integer(record, 71, 5)),
                                    .definition = PointOf(record, 10),
                                    .textMiddle = PointOf(record, 11),
                                    .first = PointOf(record, 13),
                                    .second = PointOf(record, 14),
                                    .third = PointOf(record, 15),
                                    .fourth = PointOf(record, 16),
                                    .measurement = Real(record, 42, 0),
                                    .rotation = Real(record, 50, 0),
                                    .leaderLength = Real(record, 40, 0)};
        } else if (type == "LEADER") {
            Leader leader{.style = Text(record, 3, "Standard"),
                          .arrowhead = Integer(record, 71, 1) != 0,
                          .spline = Integer(record, 72, 0) != 0,
                          .textHeight = Real(record, 40, 0),
                          .textWidth = Real(record, 41, 0),
                          .annotation = HandleOf(record, 340)};
            for (size_t at = 0; at < end; ++at)
                if (record.groups[at].code == 10)
                    leader.vertices.push_back(PointOf(record, 10, {}, at));
            entity.data = std::move(leader);
        } else if (type == "RAY" || type == "XLINE") {
            const Ray ray{PointOf(record, 10), PointOf(record, 11, {1, 0, 0})};
            if (type == "RAY")
                entity.data = ray;
            else
                entity.data = XLine{ray};
        } else if (type == "MTEXT") {
            // Its angle is its direction, or its rotation where that comes after it, as the last given holds.
            const Pair* direction = record.Find(11);
            const Pair* rotation = record.Find(50);
            MText text{.position = PointOf(record, 10),
                       .direction = direction && (!rotation || rotation < direction) ? PointOf(record, 11) : Point3{},
                       .height = Real(record, 40, 1),
                       .referenceWidth = Real(record, 41, 0),
                       .boxHeight = Real(record, 46, 0),
                       .lineSpacing = Real(record, 44, 1),
                       .rotation = Real(record, 50, 0),
                       .attachment = static_cast<int>(Integer(record, 71, 1)),
                       .drawingDirection = static_cast<int>(Integer(record, 72, 1)),
                       .lineSpacingStyle = static_cast<int>(Integer(record, 73, 1)),
                       .style = Text(record, 7, "Standard")};
            for (size_t at = 0; at < end; ++at)
                if (record.groups[at].code == 3)
                    text.value += Text(record.groups[at]);
            text.value += Text(record, 1);
            entity.data = std::move(text);
        } else if (type == "MLINE") {
            entity.data = ReadMLine(record);
        } else if (type == "IMAGE") {
            const Point3 size = PointOf(record, 13, {1, 1, 0});
            entity.data = RasterImage{.position = PointOf(record, 10),
                                      .u = PointOf(record, 11, {1, 0, 0}),
                                      .v = PointOf(record, 12, {0, 1, 0}),
                                      .pixelsU = size.x,
                                      .pixelsV = size.y,
                                      .definition = HandleOf(record, 340),
                                      .display = static_cast<int>(Integer(record, 70, 7)),
                                      .brightness = static_cast<int>(Integer(record, 281, 50)),
                                      .contrast = static_cast<int>(Integer(record, 282, 50)),
                                      .fade = static_cast<int>(Integer(record, 283, 0)),
                                      .clipping = Integer(record, 280, 0) != 0,
                                      .clip = ImageClip(record),
                                      .clipInverted = Integer(record, 290, 0) != 0};
        } else if (type == "OLE2FRAME") {
            Ole2Frame frame{.upperLeft = PointOf(record, 10),
                            .lowerRight = PointOf(record, 11),
                            .description = Text(record, 3),
                            .objectType = static_cast<int>(Integer(record, 71, 2))};
            for (size_t at = 0; at < end; ++at)
                if (record.groups[at].code == 310)
                    frame.data += Bytes(record.groups[at]);
            entity.data = std::move(frame);
        } else if (type == "ACAD_PROXY_ENTITY") {
            Proxy proxy;
            const int64_t number = Integer(record, 91, 0) - 500;
            if (number >= 0 && number < static_cast<int64_t>(m_drawing.classes.size()))
                proxy.className = m_drawing.classes[number].dxfName;
            const size_t graphicsSize = static_cast<size_t>(std::max<int64_t>(0, Integer(record, 92, 0)));
            for (size_t at = 0; at < end; ++at)
                if (record.groups[at].code == 310)
                    (proxy.graphics.size() < graphicsSize ? proxy.graphics : proxy.data) += Bytes(record.groups[at]);
            entity.data = std::move(proxy);
        } else {
            // Solids, regions and what this model does not know are not read, and are counted where they are drawn
            // in model space; they are kept as they came, so that the drawing written again holds them, with what
            // refers to them. A viewport, a window of a sheet onto the drawing, draws nothing of its own.
            if (!paper && !m_inBlocks && type != "VIEWPORT" && type != "MESH")
                ++m_drawing.unreadEntities[String(type)];
            entity.data = OtherEntity{.type = String(type), .groups = OwnGroups(record)};
        }
        m_paper = paper;
        return entity;
    }

    /// The clip boundary of an IMAGE, the 14 groups after its 91, unless it is the whole image.
    std::vector<std::array<double, 2>> ImageClip(const Record& record) const {
        std::vector<std::array<double, 2>> clip;
        const size_t end = record.DataEnd();
        for (size_t at = 0; at + 1 < end; ++at)
            if (record.groups[at].code == 14 && record.groups[at + 1].code == 24)
                clip.push_back({Real(record.groups[at]), Real(record.groups[at + 1])});
        const auto size = PointOf(record, 13, {1, 1, 0});
        const std::vector<std::array<double, 2>> whole{{-0.5, -0.5}, {size.x - 0.5, size.y - 0.5}};
        if (clip.size() < 2 || clip == whole)
            clip.clear();
        return clip;
    }

    /// The groups of an entity after those that every entity has, which `CommonOf` reads, up to its extended data.
    std::vector<TaggedValue> OwnGroups(const Record& record) const {
        const std::span<const Pair> groups = record.groups.first(record.DataEnd());
        // Its own groups begin with its first subclass marker after the entity's; a drawing without markers gives
        // them among the common ones.
        size_t own = 0;
        for (size_t at = 1; at < groups.size() && own == 0; ++at)
            if (groups[at].code == 100 && Trim(groups[at].Value()) != "AcDbEntity")
                own = at;
        std::vector<TaggedValue> kept;
        int depth = 0;
        for (size_t at = own == 0 ? 1 : own; at < groups.size();) {
            const int code = groups[at].code;
            if (own == 0 && code == 102) {
                depth += Trim(groups[at].Value()).starts_with('{') ? 1 : -1;
                ++at;
                continue;
            }
            static constexpr int c_common[] = {5, 6, 8, 48, 60, 62, 67, 100, 330, 370, 420};
            if (own == 0 && (depth > 0 || std::ranges::find(c_common, code) != std::end(c_common))) {
                ++at;
                continue;
            }
            kept.push_back(Tagged(groups, at));
        }
        return kept;
    }

    String Bytes(const Pair& group) const {
        const StringView hex = Trim(group.Value());
        if (hex.size() % 2 == 1)
            throw Error(msg::DxfBadValue(LineOf(group), m_name, LeftBytes(hex, 40), group.code));
        String bytes(hex.size() / 2, '\0');
        for (size_t at = 0; at < bytes.size(); ++at) {
            const auto byte = ParseHandle(hex.substr(2 * at, 2));
            if (!byte)
                throw Error(msg::DxfBadValue(LineOf(group), m_name, LeftBytes(hex, 40), group.code));
            bytes[at] = static_cast<char>(*byte);
        }
        return bytes;
    }

    /// The records that follow up to the SEQEND, which it takes too.
    template <class Each>
    Handle Sequence(StringView kind, Each&& each) {
        while (Current() && Current()->code == 0) {
            const StringView type = Trim(Current()->Value());
            if (type == "SEQEND")
                return HandleOf(Next(), 5);
            if (type != kind)
                return 0;
            each(Next());
        }
        return 0;
    }

    /// A table is a reference of the anonymous block that draws its cells: its name and insertion point come before
    /// the table's own groups, whose codes 40 to 71 mean other things. The block draws the cells as the table lies, so
    /// it is only moved to that point: the table's direction (its group 11) turns the cells when they are drawn anew,
    /// not the block.
    Insert ReadTable(const Record& record) {
        const size_t reference = record.Subclass("AcDbBlockReference");
        const size_t table = record.Subclass("AcDbTable");
        const auto before = [&](int code) -> const Pair* {
            const Pair* group = record.Find(code, reference);
            return group && (table <= reference || static_cast<size_t>(group - record.groups.data()) < table) ? group
                                                                                                              : nullptr;
        };
        Insert insert;
        if (const Pair* name = before(2))
            insert.block = Text(*name);
        if (before(10))
            insert.position = PointOf(record, 10, {}, reference);
        insert.table = OwnGroups(record);
        return insert;
    }

    Insert ReadInsert(const Record& record, Handle self) {
        Insert insert{.block = Text(record, 2),
                      .position = PointOf(record, 10),
                      .scale = {Real(record, 41, 1), Real(record, 42, 1), Real(record, 43, 1)},
                      .rotation = Real(record, 50, 0),
                      .columns = static_cast<int>(Integer(record, 70, 1)),
                      .rows = static_cast<int>(Integer(record, 71, 1)),
                      .columnSpacing = Real(record, 44, 0),
                      .rowSpacing = Real(record, 45, 0)};
        if (Integer(record, 66, 0) == 0)
            return insert;
        insert.sequenceEnd = Sequence("ATTRIB", [&](const Record& attribute) {
            InsertAttribute item{.common = CommonOf(attribute)};
            ReadText(attribute, item.attribute);
            item.attribute.tag = Text(attribute, 2);
            item.attribute.flags = static_cast<int>(Integer(attribute, 70, 0));
            item.attribute.fieldLength = static_cast<int>(Integer(attribute, 73, 0));
            ReadAlignment(attribute, 74, item.attribute);
            if (item.common.owner == 0)
                item.common.owner = self;
            insert.attributes.push_back(std::move(item));
        });
        return insert;
    }

    EntityData ReadPolyline(const Record& record, Handle) {
        Polyline polyline{
            .flags = static_cast<int>(Integer(record, 70, 0)),
            .meshSize = {static_cast<int>(Integer(record, 71, 0)), static_cast<int>(Integer(record, 72, 0))},
            .elevation = PointOf(record, 10).z,
            .startWidth = Real(record, 40, 0),
            .endWidth = Real(record, 41, 0)};
        const bool three = polyline.flags & (8 | 16 | 64);
        polyline.flags &= ~8;
        polyline.sequenceEnd = Sequence("VERTEX", [&](const Record& vertex) {
            int flags = static_cast<int>(Integer(vertex, 70, 0));
            if (three)
                flags &= ~32;
            polyline.vertices.push_back(
                {.handle = HandleOf(vertex, 5),
                 .position = PointOf(vertex, 10),
                 .startWidth = Real(vertex, 40, 0),
                 .endWidth = Real(vertex, 41, 0),
                 .bulge = Real(vertex, 42, 0),
                 .flags = flags,
                 .face = {static_cast<int>(Integer(vertex, 71, 0)), static_cast<int>(Integer(vertex, 72, 0)),
                          static_cast<int>(Integer(vertex, 73, 0)), static_cast<int>(Integer(vertex, 74, 0))}});
        });
        if (three)
            return Polyline3d{std::move(polyline)};
        return Polyline2d{std::move(polyline)};
    }

    MLine ReadMLine(const Record& record) {
        MLine mline{.style = Text(record, 2, "Standard"),
                    .styleHandle = HandleOf(record, 340),
                    .scale = Real(record, 40, 1),
                    .justification = static_cast<int>(Integer(record, 70, 0)),
                    .flags = static_cast<int>(Integer(record, 71, 1)),
                    .elements = static_cast<int>(Integer(record, 73, 0)),
                    .start = PointOf(record, 10)};
        if (mline.elements < 0 || static_cast<size_t>(mline.elements) > record.groups.size())
            throw Error(msg::DxfUnsound(m_name, "a multiline has more elements than groups"));
        const Pair* first = record.Find(11);
        if (!first)
            return mline;
        Cursor cursor(*this, record, static_cast<size_t>(first - record.groups.data()));
        const size_t count = static_cast<size_t>(std::max<int64_t>(0, Integer(record, 72, 0)));
        for (size_t at = 0; at < count && cursor.At() < record.groups.size(); ++at) {
            MLineVertex vertex{
                .position = cursor.Point3D(11), .direction = cursor.Point3D(12), .miter = cursor.Point3D(13)};
            for (int element = 0; element < mline.elements; ++element) {
                auto& parameters = vertex.parameters.emplace_back();
                for (size_t count74 = cursor.Count(74); count74 > 0; --count74)
                    parameters.push_back(cursor.Real(41));
                auto& fills = vertex.fills.emplace_back();
                for (size_t count75 = cursor.Count(75); count75 > 0; --count75)
                    fills.push_back(cursor.Real(42));
            }
            mline.vertices.push_back(std::move(vertex));
        }
        return mline;
    }

    // Whole drawing.

    void Finish() {
        m_drawing.lowerCaseHandles = m_lowerCaseHandles.value_or(false);
        AddLayerZero();
        OrderBlocks();
        m_drawing.blocks[0].entities = std::move(m_modelEntities);
        for (Entity& entity : m_paperEntities)
            m_drawing.blocks[1].entities.push_back(std::move(entity));
        LetRepeatedEntityHandlesGo();
        CheckHandles();
        GiveMissingHandles();
        CheckBlocks();
        CheckDictionaries();
        if (!m_drawing.DictionaryAt(m_drawing.namedObjects))
            FindNamedObjects();
    }

    void AddLayerZero() {
        if (m_drawing.layers.empty() || !m_drawing.FindLayer("0")) {
            Layer zero{.name = "0"};
            m_drawing.layers.insert(m_drawing.layers.begin(), zero);
        }
    }

    /// What a streamed drawing needs before its entities: layer "0", the blocks of model and paper space first, and
    /// handles for what has none, above those that the file gave so far. Which handles were given is kept, so that
    /// the check at the end sees only the file's own.
    void PrepareForEntities() {
        m_drawing.lowerCaseHandles = m_lowerCaseHandles.value_or(false);
        AddLayerZero();
        OrderBlocks();
        std::vector<Handle> file = m_drawing.Handles();
        std::ranges::sort(file);
        if (!file.empty())
            m_drawing.NoteHandle(file.back());
        GiveMissingHandles();
        for (const Handle handle : m_drawing.Handles())
            if (!std::ranges::binary_search(file, handle))
                m_given.Insert(handle);
            else
                m_beforeEntities.Insert(handle);
    }

    /// The checks of a whole drawing, once a stream has read it: the paper space's entities go to its block then.
    /// Reads past every section up to OBJECTS, and reads that whole; a file without one gives no objects.
    void ObjectsSectionOnly() {
        while (const Pair* current = Current()) {
            if (current->code == 999) {
                Advance();
                continue;
            }
            if (current->code == 0 && Trim(current->Value()) == "EOF")
                return;
            if (current->code != 0 || Trim(current->Value()) != "SECTION")
                throw Unsound(*current, "a section was expected");
            Advance();
            if (EmptySection())
                continue;
            if (!Current() || Current()->code != 2)
                throw Error(msg::DxfNoEnd(m_name));
            const bool objects = Trim(Current()->Value()) == "OBJECTS";
            Advance();
            if (objects)
                return Objects();
            SkipSection();
        }
    }

    void FinishStream() {
        // The handles of what the drawing holds join those that the file gave what it does not.
        std::vector<Handle> handles = m_drawing.Handles();
        for (const Entity& entity : m_paperEntities)
            Drawing::HandlesOf(entity, handles);
        HandleSet held;
        for (const Handle handle : handles)
            NoteFileHandle(handle, held);
        std::erase_if(m_twice, [&](Handle handle) { return m_given.Contains(handle); });
        if (const auto twice = std::ranges::min_element(m_twice); twice != m_twice.end())
            throw Error(msg::DxfHandleLoop(m_name, Format("handle {} is used twice", HandleText(*twice))));
        for (const Handle handle : handles)
            m_drawing.NoteHandle(handle);
        m_drawing.NoteHandle(m_leftMost);
        for (Entity& entity : m_paperEntities) {
            const Handle owner = entity.common.owner;
            Entity& added = m_drawing.Add(m_drawing.blocks[1], std::move(entity));
            if (owner)
                added.common.owner = owner;
        }
        m_paperEntities.clear();
        m_modelHandles.Clear();
        m_leftHandles.Clear();
        m_given.Clear();
        CheckBlocks();
        CheckDictionaries();
        m_leftDictionaries.Clear();
        m_leftEntries = {};
        if (!m_drawing.DictionaryAt(m_drawing.namedObjects))
            FindNamedObjects();
    }

    void OrderBlocks() {
        auto& blocks = m_drawing.blocks;
        for (const auto& [position, name] : {std::pair{0, "*Model_Space"}, {1, "*Paper_Space"}}) {
            auto found = std::ranges::find_if(blocks.begin() + position, blocks.end(), [name](const Block& block) {
                return EqualsNoCase(block.name, name) || EqualsNoCase(block.name, String("$") + (name + 1));
            });
            if (found == blocks.end()) {
                blocks.insert(blocks.begin() + position, Block{.name = name});
                if (const auto known = m_records.find(FoldCase(name)); known != m_records.end())
                    blocks[position].record = known->second;
            } else {
                std::rotate(blocks.begin() + position, found, found + 1);
            }
        }
    }

    /// Some writers give an entity the handle of another entity, of a table record or of a block, which nothing can
    /// then refer to the entity by: it is read as an entity without a handle, and given one of its own, as CAD
    /// programs recover such a drawing. An entity with an extension dictionary, which refers to it by its handle,
    /// keeps it, and so is refused with the others that share a handle.
    static bool RepeatsEntityHandle(const Entity& entity, bool seen) {
        return seen && entity.common.handle != 0 && entity.common.extensionDictionary == 0;
    }

    void Renumber(Entity& entity) {
        if (m_renumbered++ == 0)
            m_firstRenumbered = entity.common.handle;
        entity.common.handle = 0;
    }

    void LetRepeatedEntityHandlesGo() {
        std::vector<Handle> handles = m_drawing.Handles();
        std::ranges::sort(handles);
        if (std::ranges::adjacent_find(handles) == handles.end())
            return;
        // What is no entity keeps its handle.
        std::vector<Handle> ofEntities, others;
        for (const Block& block : m_drawing.blocks)
            for (const Entity& entity : block.entities)
                Drawing::HandlesOf(entity, ofEntities);
        std::ranges::sort(ofEntities);
        std::ranges::set_difference(handles, ofEntities, std::back_inserter(others));
        HandleSet seen;
        for (const Handle handle : others)
            seen.Insert(handle);
        for (Block& block : m_drawing.blocks)
            for (Entity& entity : block.entities)
                if (RepeatsEntityHandle(entity, !seen.Insert(entity.common.handle)))
                    Renumber(entity);
    }

    void CheckHandles() {
        std::vector<Handle> handles = m_drawing.Handles();
        std::ranges::sort(handles);
        if (const auto twice = std::ranges::adjacent_find(handles); twice != handles.end())
            throw Error(msg::DxfHandleLoop(m_name, Format("handle {} is used twice", HandleText(*twice))));
        if (!handles.empty())
            m_drawing.NoteHandle(handles.back());
    }

    void GiveMissingHandles() {
        const auto give = [this](auto& records) {
            for (auto& record : records)
                if (!record.handle)
                    record.handle = m_drawing.NewHandle();
        };
        give(m_drawing.layers);
        give(m_drawing.linetypes);
        give(m_drawing.textStyles);
        give(m_drawing.appIds);
        give(m_drawing.viewports);
        for (Block& block : m_drawing.blocks) {
            for (Handle* handle : {&block.record, &block.begin, &block.end})
                if (!*handle)
                    *handle = m_drawing.NewHandle();
            std::vector<Entity> entities = std::move(block.entities);
            block.entities.clear();
            block.entities.reserve(entities.size());
            for (Entity& entity : entities) {
                const Handle owner = entity.common.owner;
                Entity& added = m_drawing.Add(block, std::move(entity));
                if (owner)
                    added.common.owner = owner;
            }
        }
    }

    void CheckBlocks() {
        std::map<String, const Block*> byName;
        for (const Block& block : m_drawing.blocks)
            byName[FoldCase(block.name)] = &block;
        std::set<const Block*> done, open;
        const std::function<void(const Block&)> visit = [&](const Block& block) {
            if (done.contains(&block))
                return;
            if (!open.insert(&block).second)
                throw Error(msg::DxfHandleLoop(m_name, Format("the block {} contains itself", block.name)));
            for (const Entity& entity : block.entities)
                if (const auto* insert = std::get_if<Insert>(&entity.data))
                    if (const auto found = byName.find(FoldCase(insert->block)); found != byName.end())
                        visit(*found->second);
            open.erase(&block);
            done.insert(&block);
        };
        for (const Block& block : m_drawing.blocks)
            visit(block);
    }

    void CheckDictionaries() {
        std::ranges::sort(m_leftEntries);
        const auto isDictionary = [&](Handle handle) {
            return m_drawing.DictionaryAt(handle) != nullptr || IsLeftDictionary(handle);
        };
        // Only dictionaries that hold dictionaries are remembered as done: the others, most of them, hold nothing
        // that could lead back.
        HandleSet done;
        std::unordered_set<Handle> open;
        const std::function<void(Handle)> visit = [&](Handle handle) {
            const Dictionary* dictionary = m_drawing.DictionaryAt(handle);
            if ((!dictionary && !IsLeftDictionary(handle)) || done.Contains(handle))
                return;
            if (!open.insert(handle).second)
                throw Error(
                    msg::DxfHandleLoop(m_name, Format("the dictionary {} contains itself", HandleText(handle))));
            bool holdsDictionaries = false;
            const auto enter = [&](Handle entry) {
                if (!isDictionary(entry))
                    return;
                holdsDictionaries = true;
                visit(entry);
            };
            if (dictionary) {
                for (const auto& [key, entry] : dictionary->entries)
                    enter(entry);
            } else {
                const auto [first, last] =
                    std::ranges::equal_range(m_leftEntries, handle, {}, &std::pair<Handle, Handle>::first);
                for (auto at = first; at != last; ++at)
                    enter(at->second);
            }
            open.erase(handle);
            if (holdsDictionaries)
                done.Insert(handle);
        };
        for (const auto& [handle, object] : m_drawing.objects)
            if (std::holds_alternative<Dictionary>(object.data))
                visit(handle);
        m_leftDictionaries.ForEach(visit);
    }

    void FindNamedObjects() {
        // The first dictionary that nothing owns.
        for (const auto& [handle, object] : m_drawing.objects)
            if (object.owner == 0 && std::holds_alternative<Dictionary>(object.data)) {
                m_drawing.namedObjects = handle;
                return;
            }
        m_drawing.namedObjects = m_drawing.NewHandle();
        m_drawing.objects[m_drawing.namedObjects] = {.handle = m_drawing.namedObjects, .data = Dictionary{}};
    }

    String m_name;
    GroupSource m_source;
    Pair m_current;
    String m_currentValue;
    bool m_hasCurrent = false;
    Drawing m_drawing{Drawing::Blank{}};
    TextEncoding m_encoding = TextEncoding::Western();
    bool m_versionSeen = false, m_paper = false;
    /// The first real read that was written with a decimal comma.
    mutable std::optional<DecimalComma> m_decimalComma;
    /// The line of the first handle of no value.
    mutable std::optional<EmptyHandle> m_emptyHandle;
    /// Whether the first handle read with a letter wrote it in lower case.
    mutable std::optional<bool> m_lowerCaseHandles;
    bool m_extentMinStated = false, m_extentMaxStated = false;
    bool m_tablesRead = false, m_blocksRead = false, m_sectionSeen = false;
    /// The name of the section being read.
    String m_section;
    std::map<String, Handle> m_records;
    std::vector<Entity> m_modelEntities, m_paperEntities;
    /// Of a stream: whether it is in an ENTITIES section and whether it has read the whole file; the handles that the
    /// file gave the entities of model space, and those that it gave none and the reader gave.
    bool m_streaming = false, m_inEntities = false, m_finished = false, m_restored = false;
    HandleSet m_modelHandles, m_given;
    /// The handles that the file gave before the entities of a stream: of its tables and blocks.
    HandleSet m_beforeEntities;
    /// Entities given new handles for the ones that they repeated, and the first of those.
    size_t m_renumbered = 0;
    Handle m_firstRenumbered = 0;
    /// The handles of the entity being handed on, as the file gave them and once it has them all.
    std::vector<Handle> m_entityHandles, m_givenHandles;
    /// Of the objects that a stream leaves out: their handles and the largest, the dictionaries among them, and their
    /// entries but those let go of; how many entries were kept when they were last let go of.
    HandleSet m_leftHandles;
    Handle m_leftMost = 0;
    HandleSet m_leftDictionaries;
    std::vector<std::pair<Handle, Handle>> m_leftEntries;
    size_t m_entriesKept = 0;
    /// Handles that the file gave twice, the reader's own among them until the end.
    std::vector<Handle> m_twice;
    bool m_inBlocks = false;
    /// Of a stream: the runs of entities read on all threads, and whether they were begun in this section. Last, so
    /// that their reading stops before what it reads goes.
    bool m_batchesTried = false;
    std::unique_ptr<EntityBatches> m_batches;
};

/// Whether a TABLES or BLOCKS section follows the first ENTITIES section of a file.
bool TablesOrBlocksAfterEntities(const std::filesystem::path& path) {
    bool afterSection = false, inEntities = false, found = false;
    ForEachDxfGroup(path, [&](int code, StringView value) {
        if (afterSection && code == 2) {
            const StringView name = Trim(value);
            inEntities = inEntities || name == "ENTITIES";
            found = inEntities && (name == "TABLES" || name == "BLOCKS");
        }
        afterSection = code == 0 && Trim(value) == "SECTION";
        return !found;
    });
    return found;
}

}  // namespace

/// Made in its place, since the group that a reader is at points into the reader. A file whose entities come before
/// its tables or blocks is read whole, so that no entity is handed on before the layers and blocks that it names.
struct DxfEntityStream::Reader {
    explicit Reader(const std::filesystem::path& path)
        : path(path), reader(GroupSource(path, path.string()), path.string()) {}
    std::filesystem::path path;
    DxfReader reader;
    std::optional<Drawing> whole;
    std::vector<Entity> entities;
    size_t next = 0;
};

DxfEntityStream::DxfEntityStream(const std::filesystem::path& path) : m_reader(std::make_unique<Reader>(path)) {
    m_reader->reader.BeginStream();
    if (!m_reader->reader.TablesAndBlocksRead() && TablesOrBlocksAfterEntities(path)) {
        Drawing& whole = m_reader->whole.emplace(LoadDxf(path));
        m_reader->entities = std::move(whole.ModelSpace().entities);
        whole.ModelSpace().entities.clear();
    }
}

DxfEntityStream::~DxfEntityStream() = default;

Drawing& DxfEntityStream::GetDrawing() {
    if (m_reader->whole)
        return *m_reader->whole;
    m_reader->reader.RestoreLeftObjects(m_reader->path);
    return m_reader->reader.TheDrawing();
}

bool DxfEntityStream::StatesExtent() const {
    // A header read whole is not trusted for the extent: the walk measures it.
    return !m_reader->whole && m_reader->reader.StatesExtent();
}

bool DxfEntityStream::Next(Entity& entity) {
    if (!m_reader->whole)
        return m_reader->reader.NextModelEntity(entity);
    if (m_reader->next == m_reader->entities.size()) {
        m_reader->entities = {};
        m_reader->next = 0;
        return false;
    }
    entity = std::move(m_reader->entities[m_reader->next++]);
    return true;
}

size_t DxfEntityStream::Ready() const {
    return m_reader->whole ? m_reader->entities.size() - m_reader->next : m_reader->reader.ReadyModelEntities();
}

Drawing ReadDxf(StringView bytes, StringView name) {
    return DxfReader(GroupSource(bytes, name), name).Read();
}

Drawing LoadDxf(const std::filesystem::path& path) {
    return DxfReader(GroupSource(path, path.string()), path.string()).Read();
}

namespace {

/// Where the OBJECTS section of a text file begins, as its bytes show: the line of the code of its SECTION group,
/// which is followed by a line 2 and a line OBJECTS. In a file of groups, no value can stand so. 0 where there is
/// none, and for a binary file.
std::streamoff ObjectsSectionOffset(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    constexpr size_t c_piece = 1 << 20, c_kept = 256;
    String buffer;
    std::streamoff start = 0;
    // The text of the line that ends before `end`, without its line end; and where that line begins.
    const auto lineBefore = [&buffer](size_t end, size_t& begin) -> std::optional<StringView> {
        if (end == 0 || buffer[end - 1] != '\n')
            return std::nullopt;
        const size_t previous = StringView(buffer).substr(0, end - 1).rfind('\n');
        begin = previous == StringView::npos ? 0 : previous + 1;
        return Trim(StringView(buffer).substr(begin, end - 1 - begin));
    };
    for (String piece(c_piece, '\0'); file;) {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        buffer.append(piece.data(), static_cast<size_t>(file.gcount()));
        if (start == 0 && buffer.starts_with("AutoCAD Binary DXF"))
            return 0;
        for (size_t at = buffer.find("OBJECTS"); at != String::npos; at = buffer.find("OBJECTS", at + 1)) {
            const size_t after = at + 7;
            if (after >= buffer.size() || (buffer[after] != '\r' && buffer[after] != '\n'))
                continue;
            size_t codeLine = 0, sectionLine = 0, zeroLine = 0;
            const auto code = lineBefore(at, codeLine);
            const auto section = code == "2" ? lineBefore(codeLine, sectionLine) : std::nullopt;
            const auto zero = section == "SECTION" ? lineBefore(sectionLine, zeroLine) : std::nullopt;
            // A line is whole only where the line before it ends in the buffer too.
            if (zero == "0" && (zeroLine > 0 || start == 0))
                return start + static_cast<std::streamoff>(zeroLine);
        }
        // What may begin a match that the next piece ends.
        if (buffer.size() > c_kept) {
            start += static_cast<std::streamoff>(buffer.size() - c_kept);
            buffer.erase(0, buffer.size() - c_kept);
        }
    }
    return 0;
}

}  // namespace

bool EndsWithEof(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    constexpr std::streamoff c_tail = 1 << 16;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    String head(22, '\0'), tail(static_cast<size_t>(std::min(size, c_tail)), '\0');
    file.seekg(0);
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    file.clear();
    file.seekg(size - static_cast<std::streamoff>(tail.size()));
    file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (head.starts_with("AutoCAD Binary DXF"))
        return tail.find(StringView("EOF\0", 4)) != String::npos;
    for (size_t at = tail.find("EOF"); at != String::npos; at = tail.find("EOF", at + 1)) {
        const StringView rest = StringView(tail).substr(at + 3);
        const size_t lineEnd = rest.find('\n');
        if (!Trim(rest.substr(0, lineEnd)).empty())
            continue;
        const size_t begin = StringView(tail).substr(0, at).rfind('\n');
        if (begin == StringView::npos || !Trim(StringView(tail).substr(begin + 1, at - begin - 1)).empty())
            continue;
        const size_t codeBegin = StringView(tail).substr(0, begin).rfind('\n');
        const size_t from = codeBegin == StringView::npos ? 0 : codeBegin + 1;
        if (Trim(StringView(tail).substr(from, begin - from)) == "0")
            return true;
    }
    return false;
}

std::map<Handle, ClipBoundary> ReadClipBoundaries(const std::filesystem::path& path) {
    // The owner of each object, and the groups of each spatial filter that is on; a filter hangs from the
    // ACAD_FILTER dictionary of its reference's extension dictionary.
    struct Filter {
        Handle owner = 0;
        ClipBoundary boundary;
        std::vector<double> matrices;
        bool on = false;
    };
    std::map<Handle, Handle> owners;
    std::vector<Filter> filters;
    String type;
    Handle handle = 0, owner = 0;
    std::optional<double> x;
    const auto end = [&] {
        if (handle)
            owners[handle] = owner;
        if (type == "SPATIAL_FILTER" && !filters.empty())
            filters.back().owner = owner;
    };
    ForEachDxfGroup(
        path,
        [&](int code, StringView value) {
            if (code == 0) {
                end();
                type = String(Trim(value));
                handle = owner = 0;
                if (type == "SPATIAL_FILTER")
                    filters.emplace_back();
                return true;
            }
            if (code == 5)
                handle = ParseHandle(value).value_or(0);
            else if (code == 330 && owner == 0)
                owner = ParseHandle(value).value_or(0);
            if (type != "SPATIAL_FILTER")
                return true;
            Filter& filter = filters.back();
            const std::optional<double> number = RealOf(value);
            if (code == 10)
                x = number;
            else if (code == 20 && x && number)
                filter.boundary.corners.push_back({*x, *number, 0});
            else if (code == 71)
                filter.on = number == 1.0;
            else if (code == 40 && number)
                filter.matrices.push_back(*number);
            return true;
        },
        true);
    end();
    std::map<Handle, ClipBoundary> boundaries;
    for (Filter& filter : filters) {
        const auto dictionary = owners.find(filter.owner);
        const auto extension = dictionary == owners.end() ? owners.end() : owners.find(dictionary->second);
        if (!filter.on || filter.boundary.corners.size() < 2 || filter.matrices.size() < 24 ||
            extension == owners.end())
            continue;
        std::copy_n(filter.matrices.begin(), 12, filter.boundary.toBlock.begin());
        std::copy_n(filter.matrices.begin() + 12, 12, filter.boundary.fromBoundary.begin());
        boundaries[extension->second] = std::move(filter.boundary);
    }
    return boundaries;
}

void ForEachDxfGroup(const std::filesystem::path& path, const std::function<bool(int, StringView)>& each,
                     bool fromObjects) {
    GroupSource source(path, path.string(), fromObjects ? ObjectsSectionOffset(path) : 0);
    for (Pair group; source.Next(group);)
        if (!each(group.code, group.Value()))
            return;
}

}  // namespace kessaline::cad
