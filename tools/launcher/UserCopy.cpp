/*
 * Makes and updates a user's own copy of the program from an installed image. PrepareUserCopy
 * reads what the image offers, takes a lock, clears abandoned staging folders and then makes the
 * copy, finds it current or refreshes it. A record inside the copy holds the digests the image
 * last gave, which lets a refresh tell files changed in the copy from files it may replace. New
 * content is staged beside its place and renamed in; a refresh writes its record last, so an
 * interrupted one is repeated. Copier carries the result and the folders to sync through these
 * steps.
 */
#include "tools/launcher/UserCopy.h"

#include "app/Sha256.h"
#include "platform/FileCopy.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "tools/launcher/ImageList.h"
#include "tools/launcher/SettingsMerge.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCopyName = "vestibar";
constexpr std::string_view kLockName = ".vestibar.lock";
// Shared by Make, which creates the staging folder, and the sweep in PrepareUserCopy, which
// deletes folders by this prefix; nothing else in the data folder may start with it.
constexpr std::string_view kStagingPrefix = ".vestibar.new-";
// The copy's record of what the image gave it last: the list, and the settings files as they came.
constexpr std::string_view kRecordFolder = ".vestibar-image";
// A replacement lies in the same folder as its target, so putting it in place is a rename and not
// a second copy.
constexpr std::string_view kReplacementSuffix = ".vestibar-new";
// 64 << 20 is 67,108,864: the limit for reading the image's list and the copy's record alike.
constexpr std::size_t kLongestList = 64u << 20;

constexpr std::string_view kRetry =
    "; the package may still be being installed or upgraded (try again once that has finished), or it is "
    "damaged (reinstall it)";

// One file the copy should hold and where to read it. Settings files have checked false and size
// 0, because only their digest is worked out when the image is read.
struct Source {
    ImageFile file;
    std::string from;
    bool checked = false; // the image's list gives its digest: the copy must match it
};

// An absolute name would replace the folder altogether, as operator/ of std::filesystem::path
// does, so name must be relative; paths from a parsed list are.
std::string Join(const std::string& folder, std::string_view name) {
    return (fs::path(folder) / name).string();
}

// Looks at the last step of the path alone, so system.ini in a subfolder is merged as well as the
// one at the top.
bool IsSettingsMerge(const std::string& path) {
    return fs::path(path).filename() == "system.ini";
}

// Returns nullopt when the file cannot be read. Callers compare the result directly with a digest,
// so an unreadable or missing file counts as different.
std::optional<std::string> DigestOf(const std::string& path, std::error_code* error = nullptr) {
    app::Sha256 digest;
    if (!platform::ReadFileBlocks(
            path, [&](std::span<const unsigned char> bytes) { digest.Add(bytes); }, error)) {
        return std::nullopt;
    }
    return digest.Hex().value_or(std::string());
}

// Does the work of one run and reports through the PreparedCopy it was given, which must outlive
// it. Steps that fail store a message with Fail and return false or nullopt, so callers only clean
// up and pass the failure on.
class Copier {
public:
    explicit Copier(PreparedCopy& result) : result_(result) {}

    // Returns false so that a caller can fail in one statement. A later call replaces the earlier
    // message.
    bool Fail(std::string problem) {
        result_.problem = std::move(problem);
        return false;
    }

    // Reads the image's list and the settings files' digests: what the copy should hold.
    std::optional<std::vector<Source>> ReadImage(const ImageSource& image) {
        std::error_code ec;
        const fs::file_status status = fs::status(image.imageFolder, ec);
        if (!fs::exists(status)) {
            Fail("there is no program image at " + image.imageFolder + " (" +
                 (ec ? ec.message() : std::string("missing")) + "): is the vestibar package installed?");
            return std::nullopt;
        }
        if (!fs::is_directory(status)) {
            Fail("the program image " + image.imageFolder + " is not a folder");
            return std::nullopt;
        }
        const std::string listPath = Join(image.imageFolder, kImageListName);
        const auto list = platform::ReadRegularFile(listPath, kLongestList, &ec);
        if (!list) {
            // A missing list gets the advice to retry, since a package still being installed can
            // look like this; other read errors are reported with their own reason.
            if (ec == std::errc::no_such_file_or_directory) {
                Fail("the program image at " + image.imageFolder + " is not complete: it has no file list " +
                     std::string(kImageListName) + std::string(kRetry));
            } else {
                Fail("cannot read the program image's file list " + listPath + ": " + ec.message());
            }
            return std::nullopt;
        }
        const std::optional<std::vector<ImageFile>> files = ParseImageList(list->bytes);
        if (!files) {
            Fail("the program image's file list " + listPath + " is damaged or half written" +
                 std::string(kRetry));
            return std::nullopt;
        }
        std::vector<Source> sources;
        const auto isSettingsFile = [](const std::string& path) {
            return std::find(std::begin(kSettingsFiles), std::end(kSettingsFiles), path) !=
                   std::end(kSettingsFiles);
        };
        // Settings files come from the settings folder, not the image folder, and are digested
        // here. Their entries in the image's list, if there are any, are skipped below, so each
        // appears once.
        for (const std::string name : kSettingsFiles) {
            const std::string from = Join(image.settingsFolder, name);
            const std::optional<std::string> digest = DigestOf(from, &ec);
            if (!digest) {
                Fail("cannot read the installation's settings file " + from + ": " + ec.message());
                return std::nullopt;
            }
            sources.push_back({ImageFile{name, *digest, 0}, from, false});
        }
        for (const ImageFile& file : *files) {
            if (!isSettingsFile(file.path)) {
                sources.push_back({file, Join(image.imageFolder, file.path), true});
            }
        }
        return sources;
    }

    // Copies one source to the new file `to` and returns what was copied; the image's own files must match
    // their list.
    std::optional<ImageFile> CopyIn(const Source& source, const std::string& to) {
        std::error_code ec;
        const fs::file_status status = fs::status(source.from, ec);
        if (!fs::exists(status)) {
            if (source.checked) {
                Fail("the program image is not complete: " + source.from + " is missing" +
                     std::string(kRetry));
            } else {
                Fail("cannot read " + source.from + ": " + ec.message());
            }
            return std::nullopt;
        }
        // The player's copy is the player's to write; nobody else's to read.
        const unsigned mode = (static_cast<unsigned>(status.permissions()) & 0755u) | 0600u;
        // The digest is taken from the blocks as they are copied, so it describes the bytes that
        // went into the copy and needs no second read.
        app::Sha256 digest;
        if (!platform::CopyNewFile(
                source.from, to, mode, [&](std::span<const unsigned char> bytes) { digest.Add(bytes); },
                &ec)) {
            return Fail("cannot copy " + source.from + " to " + to + ": " + ec.message()), std::nullopt;
        }
        ImageFile copied{source.file.path, digest.Hex().value_or(std::string()), digest.Size()};
        // The size and digest must both match the list. On a mismatch the new file is removed at
        // once, so a wrong copy cannot be put in place.
        if (source.checked && (copied.digest != source.file.digest || copied.size != source.file.size)) {
            fs::remove(to, ec);
            Fail("the program image is not complete: " + source.from + " differs from the image's file list" +
                 std::string(kRetry));
            return std::nullopt;
        }
        return copied;
    }

    // Makes the folders one level at a time, because create_directory reports whether it made each
    // one. For "a/b/c.txt" with neither folder there, it makes a and then a/b, and notes root and
    // root/a as the folders that gained an entry. The root itself must exist.
    bool MakeFolders(const std::string& root, const std::string& relativeFile) {
        const fs::path parent = fs::path(relativeFile).parent_path();
        if (parent.empty()) {
            return true;
        }
        fs::path folder(root);
        for (const fs::path& step : parent) {
            folder /= step;
            std::error_code ec;
            if (fs::create_directory(folder, ec)) {
                made_.insert(folder.parent_path().string());
            } else if (ec || !fs::is_directory(folder)) {
                return Fail("cannot make the folder " + folder.string() + ": " +
                            (ec ? ec.message() : std::string("a file is in its place")));
            }
        }
        return true;
    }

    // Stops at the first folder that fails. made_ is a set, so a folder that gained several
    // entries is synced once.
    bool SyncMadeFolders() {
        for (const std::string& folder : made_) {
            std::error_code ec;
            if (!platform::SyncFolder(folder, &ec)) {
                return Fail("cannot write " + folder + " to disk: " + ec.message());
            }
        }
        return true;
    }

    // Writes the list that PrepareUserCopy compares with the image on the next run. It must
    // describe what the image gave, not what the player's files have become.
    bool WriteRecord(const std::string& copy, const std::vector<ImageFile>& files) {
        const std::string record = Join(copy, kRecordFolder);
        std::error_code ec;
        fs::create_directories(record, ec);
        if (ec || !platform::WriteWholeFile(Join(record, "files"), FormatImageList(files), &ec)) {
            return Fail("cannot write the record of your copy of the program in " + record + ": " +
                        ec.message());
        }
        return true;
    }

    // The first run: everything in a staging folder beside the copy, renamed into place once whole.
    bool Make(const std::vector<Source>& sources, const std::string& dataFolder, const std::string& copy) {
        std::error_code ec;
        const std::optional<std::string> staging =
            platform::CreateTempFolder(dataFolder, kStagingPrefix, &ec);
        if (!staging) {
            return Fail("cannot make your copy of the program in " + dataFolder + ": " + ec.message());
        }
        // The lambda brings every early failure to one place, where the staging folder is removed
        // whole.
        const bool made = [&] {
            std::vector<ImageFile> copied;
            for (const Source& source : sources) {
                if (!MakeFolders(*staging, source.file.path)) {
                    return false;
                }
                const std::string target = Join(*staging, source.file.path);
                const std::optional<ImageFile> file = CopyIn(source, target);
                if (!file) {
                    return false;
                }
                // The base is taken from the file just copied, not from the image again, so it
                // matches the recorded digest even if the image changes meanwhile.
                if (IsSettingsMerge(file->path) && !KeepBase(*staging, target, file->path)) {
                    return false;
                }
                copied.push_back(*file);
                result_.taken.push_back(file->path);
            }
            made_.insert(*staging);
            // The record goes in before the rename, so a copy that appears in its place already
            // has one.
            return WriteRecord(*staging, copied) && SyncMadeFolders();
        }();
        if (!made) {
            fs::remove_all(*staging, ec);
            return false;
        }
        // The staging folder and the copy share the same parent, so this one rename makes the
        // whole copy appear at once.
        fs::rename(*staging, copy, ec);
        if (ec) {
            const std::string reason = ec.message();
            fs::remove_all(*staging, ec);
            return Fail("cannot put your copy of the program in place at " + copy + ": " + reason);
        }
        // The result is left unread: the copy is whole and in place by now, so a failed sync does
        // not fail the run.
        platform::SyncFolder(dataFolder);
        result_.step = PreparedCopy::Step::Made;
        return true;
    }

    // The image's settings file as the copy got it, for telling the player's values from the image's later.
    bool KeepBase(const std::string& copy, const std::string& from, const std::string& path) {
        // For "system.ini" this is .vestibar-image/base/system.ini inside the copy, the same place
        // where Refresh looks for it.
        const std::string base = Join(Join(Join(copy, kRecordFolder), "base"), path);
        std::error_code ec;
        fs::create_directories(fs::path(base).parent_path(), ec);
        const std::string replacement = base + std::string(kReplacementSuffix);
        // Clears a replacement left by a run that was cut short, which would stand where the new
        // file goes.
        fs::remove(replacement, ec);
        if (!platform::CopyNewFile(
                from, replacement, 0600, [](std::span<const unsigned char>) {}, &ec)) {
            return Fail("cannot keep " + from + " in the record of your copy: " + ec.message());
        }
        fs::rename(replacement, base, ec);
        if (ec) {
            fs::remove(replacement, ec);
            return Fail("cannot keep " + from + " in the record of your copy: " + ec.message());
        }
        return true;
    }

    // A file the image gives the copy, made beside its place; put in place by Commit once every such file is
    // whole, so that an image or a disk that fails half way changes nothing in the copy.
    struct Staged {
        std::string replacement;
        std::string target;
    };

    // With a source, the file goes through CopyIn, which checks it and fills copied, so copied
    // must not be null. Without one, from is copied as it is with mode 0600 and copied is not
    // used. Only a success adds to staged; entries already there remain for the caller to discard.
    bool Stage(const std::string& from, const std::string& target, const Source* source,
               std::vector<Staged>& staged, std::optional<ImageFile>* copied) {
        const std::string replacement = target + std::string(kReplacementSuffix);
        std::error_code ec;
        fs::remove(replacement, ec);
        if (source != nullptr) {
            *copied = CopyIn(*source, replacement);
            if (!*copied) {
                return false;
            }
        } else if (!platform::CopyNewFile(
                       from, replacement, 0600, [](std::span<const unsigned char>) {}, &ec)) {
            return Fail("cannot copy " + from + " to " + replacement + ": " + ec.message());
        }
        staged.push_back({replacement, target});
        return true;
    }

    // Errors are ignored. An entry that was already renamed has no replacement left, so discarding
    // a partly committed list does not touch its finished targets.
    static void Discard(const std::vector<Staged>& staged) {
        for (const Staged& file : staged) {
            std::error_code ec;
            fs::remove(file.replacement, ec);
        }
    }

    // Renames in order and stops at the first failure. If the third of five fails, the first two
    // stay replaced and the replacements of the last three are removed. As Refresh then returns
    // before writing the record, the next run goes through the files again.
    bool Commit(const std::vector<Staged>& staged) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            std::error_code ec;
            fs::rename(staged[i].replacement, staged[i].target, ec);
            if (ec) {
                const std::string reason = ec.message();
                Discard(std::vector<Staged>(staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()));
                return Fail("cannot replace " + staged[i].target + ": " + reason);
            }
        }
        return true;
    }

    // After an upgrade of the image: the image's changed and new files reach the copy unless the copy's file
    // is no longer the one the image gave it last (the live update or the player changed it).
    bool Refresh(std::vector<Source> sources, const std::vector<ImageFile>& record, const std::string& copy) {
        std::map<std::string, ImageFile> last;
        for (const ImageFile& file : record) {
            last.emplace(file.path, file);
        }
        // The main settings first: a sub-lobby's settings keep the sections of the main file's languages.
        std::stable_partition(sources.begin(), sources.end(),
                              [](const Source& source) { return source.file.path == "system.ini"; });
        const std::string recordFolder = Join(copy, kRecordFolder);
        std::vector<ImageFile> now;
        std::set<std::string> listed;
        std::vector<Staged> staged;
        std::vector<Staged> bases;
        // Starts from the copy's present settings and is read again once the main file has been
        // merged, so the sub-lobby files that follow use the merged languages.
        std::vector<std::u16string> languages = LanguageKeys(Join(copy, "system.ini"));
        for (const Source& source : sources) {
            listed.insert(source.file.path);
            const std::string target = Join(copy, source.file.path);
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link counts as present and is
            // not taken for a missing file.
            const bool exists = fs::exists(fs::symlink_status(target, ec));
            const auto before = last.find(source.file.path);
            const bool known = before != last.end();
            // The image still gives what it gave last time, so the copy's file is left alone even
            // if it was changed. If the file was deleted, the test fails and it is taken again.
            if (known && before->second.digest == source.file.digest && exists) {
                now.push_back(before->second);
                continue;
            }
            const bool merge = IsSettingsMerge(source.file.path);
            // Missing files are taken and settings files merged; others depend on their digest.
            // With A recorded and B in the image, a copy still at A is replaced, one at C is kept
            // and reported, and one already at B is neither. The last case also covers a run that
            // ended after replacing the file but before writing the record.
            bool take = !exists || merge;
            if (!take) {
                const std::optional<std::string> mine = DigestOf(target);
                take = known && mine == before->second.digest;
                if (!take && mine != source.file.digest) {
                    result_.kept.push_back(source.file.path);
                }
            }
            if (!take) {
                // The image's new digest is recorded even though the copy keeps another file. The
                // next run then finds the record matching the image, and a later image still sees
                // this file as changed.
                now.push_back(source.file);
                continue;
            }
            std::optional<ImageFile> file;
            if (!MakeFolders(copy, source.file.path) || !Stage(source.from, target, &source, staged, &file)) {
                Discard(staged);
                Discard(bases);
                return false;
            }
            if (merge) {
                const std::string base = Join(Join(recordFolder, "base"), source.file.path);
                const bool main = source.file.path == "system.ini";
                if (exists) {
                    const std::string knownBase = fs::exists(base, ec) ? base : std::string();
                    // The kept values go into the staged replacement, so the player's own file
                    // stays as it is until Commit. Without a known base, an empty name is passed
                    // and every kept value that is not blank is carried over.
                    if (!KeepPlayerSettings(knownBase, target, staged.back().replacement, main, languages)) {
                        Discard(staged);
                        Discard(bases);
                        return Fail("cannot write the settings " + staged.back().replacement +
                                    " of your copy of the program");
                    }
                    result_.merged.push_back(source.file.path);
                } else {
                    result_.taken.push_back(source.file.path);
                }
                if (main) {
                    languages = LanguageKeys(staged.back().replacement);
                }
                fs::create_directories(fs::path(base).parent_path(), ec);
                // The new base is the image's file without the player's values; the next merge
                // needs it to tell the two apart.
                if (!Stage(source.from, base, nullptr, bases, nullptr)) {
                    Discard(staged);
                    Discard(bases);
                    return false;
                }
            } else {
                result_.taken.push_back(source.file.path);
            }
            // For a merged file this is the digest CopyIn took before the player's values were
            // written in, so it can be compared with the image's digest later.
            now.push_back(*file);
        }
        // The bases first: should the run end between the two, the next run merges again to the same end.
        if (!SyncMadeFolders() || !Commit(bases) || !Commit(staged)) {
            Discard(staged);
            return false;
        }
        // Files the image no longer has go too, when the copy holds them as the image gave them.
        for (const ImageFile& file : record) {
            if (listed.count(file.path) != 0) {
                continue;
            }
            const std::string target = Join(copy, file.path);
            // A file that was changed stays, and one that is already gone gives nullopt, which
            // matches nothing. Either way the path drops out of the new record.
            if (DigestOf(target) == file.digest) {
                std::error_code ec;
                fs::remove(target, ec);
            }
        }
        // Written only once the files are in place. Were it written earlier, a run cut short could
        // look finished and its remaining files would never arrive.
        if (!WriteRecord(copy, now)) {
            return false;
        }
        result_.step = PreparedCopy::Step::Refreshed;
        return true;
    }

private:
    PreparedCopy& result_;
    std::set<std::string> made_; // folders whose entries changed
};

// Compares the record with what the image offers now, without looking at the copy's files, so a
// file the player changed or deleted does not cause a refresh by itself. Sizes are set to 0 on
// both sides because settings sources carry none: a recorded system.ini of 120 bytes would
// otherwise never equal its source. Sorting by path makes the order of the two lists irrelevant.
bool SameFiles(std::vector<ImageFile> a, std::vector<Source> sources) {
    std::vector<ImageFile> b;
    for (Source& source : sources) {
        b.push_back({source.file.path, source.file.digest, 0});
    }
    for (ImageFile& file : a) {
        file.size = 0;
    }
    const auto byPath = [](const ImageFile& x, const ImageFile& y) { return x.path < y.path; };
    std::sort(a.begin(), a.end(), byPath);
    std::sort(b.begin(), b.end(), byPath);
    return a == b;
}

} // namespace

// The image is read before anything is made in the data folder, so a missing or damaged image
// leaves that folder untouched. The folder must exist before the lock, which is a file inside it.
PreparedCopy PrepareUserCopy(const ImageSource& source, const std::string& dataFolder) {
    PreparedCopy result;
    Copier copier(result);
    result.folder = Join(dataFolder, kCopyName);
    const std::optional<std::vector<Source>> sources = copier.ReadImage(source);
    if (!sources) {
        return result;
    }
    std::error_code ec;
    fs::create_directories(dataFolder, ec);
    if (ec) {
        copier.Fail("cannot make the folder " + dataFolder +
                    " for your copy of the program: " + ec.message());
        return result;
    }
    const std::string lockPath = Join(dataFolder, kLockName);
    // Held until the function returns. Without it, the sweep below could delete the staging folder
    // another run is still filling.
    const std::optional<platform::FileLock> lock = platform::FileLock::Acquire(lockPath, &ec);
    if (!lock) {
        copier.Fail("cannot make your copy of the program in " + dataFolder + ": " + ec.message() + " (" +
                    lockPath + ")");
        return result;
    }
    // A staging folder left by a run that was cut short is only ever half a copy.
    for (const std::string& name : platform::ListFolder(dataFolder)) {
        if (name.starts_with(kStagingPrefix)) {
            fs::remove_all(Join(dataFolder, name), ec);
        }
    }
    const fs::file_status status = fs::status(result.folder, ec);
    if (!fs::exists(status)) {
        result.ok = copier.Make(*sources, dataFolder, result.folder);
        return result;
    }
    if (!fs::is_directory(status)) {
        copier.Fail(result.folder + " is in the place of your copy of the program, and it is not a folder");
        return result;
    }
    const std::string recordPath = Join(Join(result.folder, kRecordFolder), "files");
    // An unreadable or damaged record leaves this empty and leads to Refresh with no file known:
    // missing files are taken, settings merged, and existing files that differ from the image are
    // kept.
    std::vector<ImageFile> record;
    if (const auto text = platform::ReadRegularFile(recordPath, kLongestList, &ec)) {
        record = ParseImageList(text->bytes).value_or(std::vector<ImageFile>());
    }
    if (!record.empty() && SameFiles(record, *sources)) {
        result.ok = true;
        return result;
    }
    result.ok = copier.Refresh(*sources, record, result.folder);
    return result;
}

} // namespace launcher
