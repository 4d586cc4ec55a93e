/*
 * Writes and reads the update journal as lines of tab-separated fields, each sealed with a 64-bit
 * FNV-1a checksum in sixteen hex digits. Encode turns a record into a sealed line. Create writes
 * the sealed header first, and each Append adds lines under a mutex and then calls FaultPoint.
 * Load reverses this: it checks each seal, then the header, then decodes the records, stopping at
 * the first line that fails any step.
 */
#include "platform/install_journal.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/escaped_text.h"
#include "platform/fault_injection.h"
#include "platform/paths.h"

namespace platform {

namespace {

constexpr std::string_view kHeader = "J\tupdate_3_6 journal\t1";

uint64_t Checksum(std::string_view s) {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string Hex(uint64_t v) {
    char buf[17];
    // Zero-padded to exactly sixteen digits, which Unsealed relies on; buf holds them plus the
    // terminating NUL.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string Sealed(std::string content) {
    const std::string sum = Hex(Checksum(content));
    // The seal covers only the content before it; the tab and '#' mark where it starts.
    content += "\t#";
    content += sum;
    content += '\n';
    return content;
}

// The content of a line whose checksum holds; nullopt for a torn or altered line.
std::optional<std::string_view> Unsealed(std::string_view line) {
    // The last mark is taken as the seal, so an earlier "\t#" inside the content does no harm;
    // anything other than sixteen characters after it means a torn line.
    const auto mark = line.rfind("\t#");
    if (mark == std::string_view::npos || line.size() - mark - 2 != 16)
        return std::nullopt;
    const std::string_view content = line.substr(0, mark);
    if (Hex(Checksum(content)) != line.substr(mark + 2))
        return std::nullopt;
    return content;
}

std::vector<std::string_view> Fields(std::string_view content) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // Splits on every tab: "a\t\tb" gives "a", "", "b", and an empty content gives one empty
    // field.
    for (;;) {
        const auto tab = content.find('\t', start);
        out.push_back(
            content.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return out;
        start = tab + 1;
    }
}

std::optional<JournalRecord> Decode(std::string_view content) {
    const auto f = Fields(content);
    if (f.empty() || f[0].size() != 1)
        return std::nullopt;
    JournalRecord r;
    char letter = f[0][0];
    // A foreseen change is written with the small letter of its kind.
    if (letter == 'd' || letter == 'n' || letter == 'r') {
        r.foreseen = true;
        // 'n' becomes 'N', so a foreseen NewFile decodes like a plain one with the flag set.
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    r.kind = static_cast<JournalRecord::Kind>(letter);
    std::vector<std::string> texts;
    for (size_t i = 1; i < f.size(); ++i) {
        auto t = UnescapeLine(f[i]);
        if (!t)
            return std::nullopt;
        texts.push_back(std::move(*t));
    }
    switch (r.kind) {
    case JournalRecord::Kind::Folder:
    case JournalRecord::Kind::NewFile:
        if (texts.size() != 1 || texts[0].empty())
            return std::nullopt;
        r.path = texts[0];
        return r;
    case JournalRecord::Kind::SetAside:
        if (texts.size() != 2 || texts[0].empty() || texts[1].empty())
            return std::nullopt;
        r.path = texts[0];
        r.aside = texts[1];
        return r;
    case JournalRecord::Kind::Void:
        // Rejecting empty or non-digit text keeps stoull from throwing, and at most 18 digits
        // keeps the value below 10^18, well within 64 bits.
        if (texts.size() != 2 || texts[0].empty() || texts[1].empty() ||
            texts[1].find_first_not_of("0123456789") != std::string::npos || texts[1].size() > 18)
            return std::nullopt;
        r.path = texts[0];
        r.kept = static_cast<size_t>(std::stoull(texts[1]));
        return r;
    case JournalRecord::Kind::Commit:
        // Four fields per value: section, name, value, then the earlier state; a commit with no
        // values is accepted.
        if (texts.size() % 4 != 0)
            return std::nullopt;
        for (size_t i = 0; i < texts.size(); i += 4) {
            RegistryChange v{texts[i], texts[i + 1], texts[i + 2]};
            const std::string& before = texts[i + 3];
            // "-" means absent, "?" unreadable, and "=" is followed by the earlier text, so "="
            // alone means an empty earlier text.
            if (before == "-")
                v.before = RegistryChange::Before::Absent;
            else if (before == "?")
                v.before = RegistryChange::Before::Unreadable;
            else if (!before.empty() && before[0] == '=') {
                v.before = RegistryChange::Before::Text;
                v.previous = before.substr(1);
            } else
                return std::nullopt;
            r.values.push_back(std::move(v));
        }
        return r;
    case JournalRecord::Kind::Undo:
        if (!texts.empty())
            return std::nullopt;
        return r;
    }
    // Reached by a letter no kind uses, such as a small 'v' or 'c'.
    return std::nullopt;
}

} // namespace

std::string InstallJournal::PathFor(const std::string& root) {
    return IncludeTrailingPathDelimiter(root) + ".update_3_6.journal";
}

std::string InstallJournal::Encode(const JournalRecord& r) {
    char letter = static_cast<char>(r.kind);
    const bool change = r.kind == JournalRecord::Kind::Folder || r.kind == JournalRecord::Kind::NewFile ||
                        r.kind == JournalRecord::Kind::SetAside;
    // Only folder and file changes take the small letter, matching the three small letters Decode
    // accepts; Void, Commit and Undo ignore foreseen.
    if (change && r.foreseen)
        letter = static_cast<char>(letter - 'A' + 'a');
    std::string content(1, letter);
    // Each field is escaped and preceded by a tab, so the kind letter stays field zero.
    auto field = [&content](std::string_view s) {
        content += '\t';
        content += EscapeLine(s);
    };
    switch (r.kind) {
    case JournalRecord::Kind::Folder:
    case JournalRecord::Kind::NewFile:
        field(r.path);
        break;
    case JournalRecord::Kind::SetAside:
        field(r.path);
        field(r.aside);
        break;
    case JournalRecord::Kind::Void:
        field(r.path);
        field(std::to_string(r.kept));
        break;
    case JournalRecord::Kind::Commit:
        for (const auto& v : r.values) {
            field(v.section);
            field(v.name);
            field(v.value);
            switch (v.before) {
            case RegistryChange::Before::Absent:
                field("-");
                break;
            case RegistryChange::Before::Unreadable:
                field("?");
                break;
            case RegistryChange::Before::Text:
                field("=" + v.previous);
                break;
            }
        }
        break;
    case JournalRecord::Kind::Undo:
        break;
    }
    return Sealed(std::move(content));
}

std::unique_ptr<InstallJournal> InstallJournal::Create(const std::string& root) {
    auto j = std::unique_ptr<InstallJournal>(new InstallJournal);
    j->file_ = AppendOnlyFile::CreateNew(PathFor(root));
    // The header must be the first line; Load returns no records unless it matches kHeader
    // exactly.
    j->file_->Append(Sealed(std::string(kHeader)));
    FaultPoint();
    return j;
}

void InstallJournal::Append(const JournalRecord& record) {
    // Encoded outside the lock so that only the write itself is serialized between threads.
    const std::string line = Encode(record);
    {
        std::lock_guard<std::mutex> lock(m_);
        file_->Append(line);
    }
    FaultPoint();
}

void InstallJournal::Append(const std::vector<JournalRecord>& records) {
    std::string lines;
    for (const auto& r : records)
        lines += Encode(r);
    {
        std::lock_guard<std::mutex> lock(m_);
        // All lines go out in one write; an empty list appends an empty string.
        file_->Append(lines);
    }
    FaultPoint();
}

std::optional<std::vector<JournalRecord>> InstallJournal::Load(const std::string& root) {
    const std::string path = PathFor(root);
    std::error_code ec;
    const auto fsPath = ToFsPath(path);
    // symlink_status looks at a link itself rather than its target; when the status cannot be read
    // it is none, and the journal counts as absent.
    if (!std::filesystem::exists(std::filesystem::symlink_status(fsPath, ec)))
        return std::nullopt;
    // Cleared so the message reports the open's own errno, falling back to EIO when none was set.
    errno = 0;
    std::ifstream in(fsPath, std::ios::binary);
    if (!in)
        throw DurableFileError("Не удалось прочитать файл " + path + ": " +
                               std::generic_category().message(errno ? errno : EIO));
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw DurableFileError("Не удалось прочитать файл " + path);

    // Any failure below stops parsing and keeps the records before it, so a torn header or an
    // empty file yields an empty list, not nullopt.
    std::vector<JournalRecord> records;
    size_t pos = 0;
    bool header = true;
    while (pos < bytes.size()) {
        const auto end = bytes.find('\n', pos);
        if (end == std::string::npos)
            break; // the last record was not wholly written
        const auto content = Unsealed(std::string_view(bytes).substr(pos, end - pos));
        pos = end + 1;
        if (!content)
            break;
        if (header) {
            if (*content != kHeader)
                break;
            header = false;
            continue;
        }
        auto r = Decode(*content);
        if (!r)
            break;
        records.push_back(std::move(*r));
    }
    return records;
}

bool InstallJournal::Remove(const std::string& root, std::string& error) {
    std::error_code ec;
    // A missing file is not an error here: remove returns false without setting ec.
    std::filesystem::remove(ToFsPath(PathFor(root)), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

} // namespace platform
