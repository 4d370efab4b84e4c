/*
 * Copies data between open files, creates and removes directory trees and reads inode flags, all
 * through the abstract file and directory interfaces. The interfaces keep their last error inside
 * the object, so the code here either takes that error and returns it or clears it before the
 * object is used again. Creation walks up to an ancestor that exists or can be made, then comes
 * back down; removal works through an explicit stack instead of recursion. Directories opened on
 * the way belong to these functions, while the one passed in stays with the caller.
 */
#include "core/file/file_utils.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/file/unix/posix_file.h"

namespace {

constexpr Common::ErrorModule kUtilsModule{0x6F0A3C15, 0x33B2D7E0, "core/file/utils"};

// Searches the whole chain, since the "exists" code may sit beneath an outer record.
bool IsExists(const Common::Error& error) { return ErrorChainHasCode(error, kFileExists); }

// What stands where a directory should be: 1 a directory, 0 nothing
// (or unknown), -1 something else (a link, a file).
int DirectoryState(rio_dir* dir) {
  std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
  if (!self) {
    // Finding nothing is an expected answer here, so its error must not linger and be taken for
    // that of the next call.
    dir->ClearLastError();
    return 0;
  }
  return self->GetType() == kEntryDirectory ? 1 : -1;
}

Common::Error NotADirectory(const char* function, uint32_t line) {
  Common::Error error = MakeFileCodeError(kUtilsModule.Site(function, line), kFileCreateError);
  // The system code tells this refusal apart from other kFileCreateError failures.
  error.AddPosixError(ENOTDIR);
  return error;
}

// Creates `dir` itself; an entry already there must be a directory, else
// `occupied` is set and the refusal returned.
Common::Error CreateOne(rio_dir* dir, bool* occupied = nullptr) {
  dir->CreateDir(u".", nullptr);
  Common::Error error = dir->TakeLastError();
  if (!error.Failed()) return error;
  if (IsExists(error)) {
    // "Already exists" counts as success for a directory, which also covers one that another
    // process made in the meantime.
    if (DirectoryState(dir) == 1) return Common::Error();
    if (occupied != nullptr) *occupied = true;
    return NotADirectory("CreateDirRecursive", 52);
  }
  return error;
}

}  // namespace

// `copied` grows after a block has been written in full, because the two-argument Write turns a
// short write into an error. With a 16384-byte buffer, 40000 bytes go as 16384, 16384 and 7232.
Common::Error SimpleCopyFile(i_file* source, o_file* target, uint64_t& copied, uint32_t buffer_size) {
  copied = 0;
  if (source == nullptr) return MakeFileCodeError(kUtilsModule.Site("SimpleCopyFile", 20), kFileReadError);
  if (target == nullptr) return MakeFileCodeError(kUtilsModule.Site("SimpleCopyFile", 22), kFileWriteError);
  std::vector<uint8_t> buffer(buffer_size);
  for (;;) {
    uint32_t n = 0;
    source->Read(buffer.data(), buffer_size, n);
    if (source->Bad()) return source->TakeLastError();
    // Reached when the source length is an exact multiple of the buffer size: the last full block
    // looks like any other, and one more read finds the end.
    if (n == 0) break;
    target->Write(buffer.data(), n);
    if (target->Bad()) return target->TakeLastError();
    copied += n;
    if (n != buffer_size) break;
  }
  return Common::Error();
}

Common::Error SimpleCopyFile(i_file* source, o_file* target, uint32_t buffer_size) {
  uint64_t copied = 0;
  return SimpleCopyFile(source, target, copied, buffer_size);
}

// Tries the directory itself first and climbs when that fails. For a/b/c/d where just `a` exists,
// creating d and c fails, creating b works and ends the climb, then c and d are made in that
// order.
Common::Error CreateDirRecursive(rio_dir* d) {
  int state = DirectoryState(d);
  if (state == 1) return Common::Error();
  if (state == -1) return NotADirectory("CreateDirRecursive", 71);

  std::unique_ptr<rio_dir> parent(d->OpenDir(u".."));
  d->ClearLastError();
  bool occupied = false;
  Common::Error error = CreateOne(d, &occupied);
  // An occupied place is final: creating ancestors could not help.
  if (!error.Failed() || occupied) return error;

  // Walk up until an ancestor exists; remember the ones to create.
  std::deque<std::unique_ptr<rio_dir>> missing;  // outermost first; D is not owned
  rio_dir* innermost = d;
  while (parent) {
    rio_dir* first = missing.empty() ? innermost : missing.front().get();
    // Any answer other than 1 ends the climb with the last creation error.
    if (parent->CompareLocation(first) != 1) return error;
    const char16_t* path = parent->GetPath();
    if (path == nullptr || *path == 0) return error;
    parent->CreateDir(u".", nullptr);
    Common::Error parent_error = parent->TakeLastError();
    if (!parent_error.Failed() || IsExists(parent_error)) {
      // An ancestor that exists but is no directory can hold nothing below it, so the climb ends
      // in a refusal.
      if (parent_error.Failed() && DirectoryState(parent.get()) != 1)
        return NotADirectory("CreateDirRecursive", 94);
      break;
    }
    error = parent_error;
    // The next parent has to be opened before this one is moved into `missing`.
    std::unique_ptr<rio_dir> next(parent->OpenDir(u".."));
    parent->ClearLastError();
    missing.push_front(std::move(parent));
    parent = std::move(next);
  }
  // The climb ran out of parents without finding a place to start.
  if (!parent) return error;
  for (auto& dir : missing) COMMON_TRY(CreateOne(dir.get()));
  return CreateOne(d);
}

// Each directory comes to the front of the stack twice: first it is listed and its subdirectories
// are put before it, then, once they are gone, it is removed itself. With one child `a`, the stack
// runs [d], [a, d], [d], empty.
void RemoveDirRecursive(rio_dir* d, bool keep_top) {
  struct Work {
    rio_dir* dir;
    bool visited;
  };
  std::deque<Work> work{{d, false}};
  while (!work.empty()) {
    Work& front = work.front();
    rio_dir* x = front.dir;
    if (!front.visited) {
      // Set before the listing, so a directory that cannot be listed is still tried for removal on
      // its next turn instead of looping.
      front.visited = true;
      std::unique_ptr<i_dir::iterator> it(x->GetIterator());
      x->ClearLastError();
      if (!it) continue;
      // Names are gathered first and removed after the iterator is released, so the listing does
      // not run over a directory that is changing.
      std::vector<std::u16string> files;
      std::vector<Work> subdirs;
      for (; !it->Bad(); it->Next()) {
        uint32_t type = it->GetType();
        if (it->Bad()) break;
        if (type == kEntryDirectory || type == 150 || type == 151) {
          rio_dir* sub = x->OpenDir(it.get());
          x->ClearLastError();
          // Types 150 and 151 enter as already visited: they are removed through RemoveDir without
          // being listed, so nothing behind them is touched.
          if (sub != nullptr) subdirs.push_back({sub, type != kEntryDirectory});
        } else if (type <= 127) {
          files.emplace_back(it->GetName());
        }
      }
      it.reset();
      for (const auto& name : files) {
        x->Remove(name.c_str());
        x->ClearLastError();
      }
      for (auto& sub : subdirs) work.push_front(sub);
      continue;
    }
    work.pop_front();
    // The stack is empty after this pop just for the top directory, because it lies beneath all
    // the others.
    if (work.empty() && keep_top) break;
    x->RemoveDir(u".");
    x->ClearLastError();
    // Leaves before the delete, since the top directory belongs to the caller; the others came
    // from OpenDir above.
    if (work.empty()) break;
    delete x;
  }
}

// If the entry cannot be opened, `flags` is left as it was. After a failed request it is still
// assigned, so check the error before using it.
Common::Error GetFileFlags(i_dir* directory, const char16_t* name, uint32_t& flags) {
  std::unique_ptr<si_file> file(directory->OpenI(name, 1));
  if (!file) return directory->TakeLastError();
  inode_flags_request request{kIoctlGetInodeFlags, 0};
  file->IOCTL(&request);
  flags = request.Flags;
  return file->TakeLastError();
}
