// Loading XML, each figure against libxml2 measured in the same run:
// - a 20 MB registry-style document from memory: LoadXml against
//   xmlReadMemory on the same bytes;
// - whole processes that load a file and free the tree, at 2, 20 and
//   200 MB: LoadXml against xmlReadFile + xmlFreeDoc, time and peak memory;
// - the same 20 MB document in the binary form against the text form;
// - a document whose one value is 5 MB of space-separated words.
// The files are generated in a fresh temporary directory, removed at the
// end.
//
//   xml_load                      all of the above
//   xml_load --ours-only          20 rounds of LoadXml from memory, for profiling
//   xml_load --child ours|libxml2 FILE   (the measured child process)
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/file/unix/posix_dir.h"
#include "core/xml/xml.h"

namespace {

class MemoryInput : public i_file {
 public:
  using i_file::Read;
  explicit MemoryInput(const std::string& data) : data_(data) {}
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (Bad()) return;
    size_t n = std::min<size_t>(size, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    done = static_cast<uint32_t>(n);
  }

 private:
  const std::string& data_;
  size_t position_ = 0;
};

class MemoryOutput : public o_file {
 public:
  using o_file::Write;
  void Write(const void* data, uint32_t size, uint32_t& done) override {
    bytes.append(static_cast<const char*>(data), size);
    done = size;
  }
  std::string bytes;
};

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keys nested a few levels deep, each with a handful of typed values, the
// way registry files hold them.
void AddKeys(XmlTag* parent, std::mt19937& random, int depth, size_t& budget) {
  static const char* kWords[] = {"Agent", "Backup", "Settings", "Schedule", "Storage", "Proxy",
                                 "Network", "Volume", "Retention", "Upgrade", "Service", "Log"};
  static const char* kTypes[] = {"TString", "Tdword", "Tqword", "TMultiString", "TBinaryValue"};
  auto word = [&] { return std::string(kWords[random() % 12]); };
  size_t keys = depth == 0 ? 1000000 : 2 + random() % 4;
  for (size_t k = 0; k < keys && budget > 0; ++k) {
    XmlTag* key = new XmlTag("key");
    key->setString("name", Widen(word() + std::to_string(random() % 1000)));
    parent->AddChild(key);
    for (size_t v = 0, n = 3 + random() % 6; v < n; ++v) {
      XmlTag* value = new XmlTag("value");
      const char* type = kTypes[random() % 5];
      value->setString("name", Widen(word() + word()));
      value->setString("type", Widen(type));
      std::string text;
      if (std::strcmp(type, "TString") == 0) {
        text = "\"/usr/lib/" + word() + "/" + word() + " files/" + word() + ".conf\"";
      } else if (std::strcmp(type, "TMultiString") == 0) {
        text = "\"" + word() + "\n" + word() + "\n" + word() + "\"";
      } else if (std::strcmp(type, "TBinaryValue") == 0) {
        text = "\"";
        for (int b = 0; b < 24; ++b) text += "0123456789abcdef"[random() % 16];
        text += "\"";
      } else {
        text = "\"" + std::to_string(random()) + "\"";
      }
      value->Text[0] = Widen(text);
      key->AddChild(value);
      budget = budget > text.size() + 66 ? budget - text.size() - 66 : 0;
    }
    if (depth < 3) AddKeys(key, random, depth + 1, budget);
  }
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "xml_load: %s\n", what.c_str());
  std::exit(1);
}

// The registry-style document of about `target` bytes, as SaveXml writes it
// with indentation.
std::string RegistryDocument(size_t target, uint32_t seed) {
  std::mt19937 random(seed);
  XmlTag root("registry");
  root.setString("name", u"Software");
  size_t budget = target;
  AddKeys(&root, random, 0, budget);
  MemoryOutput out;
  SaveXml(&root, out, 3);
  return std::move(out.bytes);
}

// Larger documents are made of 20 MB pieces, each generated and written on
// its own, so that no tree of the whole is ever held here: the top-level
// keys of every piece go under one root.
int WriteRegistryFile(const std::string& path, size_t target) {
  constexpr size_t kPiece = 20 * 1024 * 1024;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string head = "<registry name=\"Software\">\r\n";
  const std::string tail = "</registry>\r\n";
  for (size_t done = 0, piece = 0; done < target || piece == 0; ++piece) {
    std::string doc = RegistryDocument(std::min(kPiece, target - std::min(done, target)), 12420 + piece);
    size_t body = doc.find(head);
    size_t end = doc.rfind(tail);
    if (body == std::string::npos || end == std::string::npos) Fail("unexpected document layout");
    if (piece == 0) out.write(doc.data(), static_cast<std::streamsize>(body + head.size()));
    out.write(doc.data() + body + head.size(), static_cast<std::streamsize>(end - body - head.size()));
    done += doc.size();
  }
  out << tail;
  if (!out) Fail("cannot write " + path);
  return 0;
}

// One value holding `size` bytes of words separated by single spaces.
int WriteWordsFile(const std::string& path, size_t size) {
  static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::string doc = "<registry name=\"Words\">\r\n\t<value name=\"list\" type=\"TString\">";
  std::mt19937 random(7);
  const size_t start = doc.size();
  while (doc.size() - start < size) {
    if (doc.size() != start) doc.push_back(' ');
    doc += kWords[random() % 8];
  }
  doc += "</value>\r\n</registry>\r\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << doc;
  return 0;
}

// The child: loads the file, frees the tree, exits.
int Child(const char* parser, const char* path) {
  if (std::strcmp(parser, "libxml2") == 0) {
    xmlDocPtr doc = xmlReadFile(path, nullptr, XML_PARSE_HUGE);
    if (doc == nullptr) return 1;
    xmlFreeDoc(doc);
    xmlCleanupParser();
    return 0;
  }
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  std::u16string name(path, path + std::strlen(path));
  std::unique_ptr<si_file> file(cwd->OpenI(name.c_str(), 1));
  if (!file || file->Bad()) return 1;
  std::unique_ptr<XmlTag> tree;
  uint32_t line = 0, column = 0;
  if (!LoadXml(tree, *file, line, column)) return 1;
  tree.reset();
  return 0;
}

bench::Process RunChild(const char* self, const char* parser, const std::string& path) {
  return bench::RunSelf(self, {"--child", parser, path});
}

// Best time and lowest peak of `rounds` interleaved runs of each parser.
std::pair<bench::Process, bench::Process> Compare(const char* self, const char* first, const char* second,
                                    const std::string& first_path, const std::string& second_path,
                                    int rounds) {
  bench::Process a, b;
  a.seconds = b.seconds = a.peak_mb = b.peak_mb = 1e9;
  for (int round = 0; round < rounds; ++round) {
    bench::Process x = RunChild(self, first, first_path);
    bench::Process y = RunChild(self, second, second_path);
    a.seconds = std::min(a.seconds, x.seconds);
    a.peak_mb = std::min(a.peak_mb, x.peak_mb);
    b.seconds = std::min(b.seconds, y.seconds);
    b.peak_mb = std::min(b.peak_mb, y.peak_mb);
  }
  return {a, b};
}

double FileMb(const std::string& path) { return std::filesystem::file_size(path) / (1024.0 * 1024.0); }

// Binary form of a text file, written with SaveXml.
int WriteBinaryCopy(const std::string& text_path, const std::string& binary_path) {
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  std::u16string name(text_path.begin(), text_path.end());
  std::unique_ptr<si_file> file(cwd->OpenI(name.c_str(), 1));
  std::unique_ptr<XmlTag> tree;
  uint32_t line = 0, column = 0;
  if (!file || !LoadXml(tree, *file, line, column)) Fail("cannot load " + text_path);
  MemoryOutput out;
  SaveXml(tree.get(), out, kXmlBinary);
  std::ofstream(binary_path, std::ios::binary | std::ios::trunc) << out.bytes;
  return 0;
}

int WholeProcesses(const char* self) {
  bench::ScratchDir scratch("xml_load");
  const std::string& dir = scratch.path();

  std::printf("\nwhole process, load + free of a file (best of rounds; peak resident memory):\n");
  std::printf("%8s %12s %10s %12s %10s %10s %10s\n", "size", "LoadXml", "peak", "libxml2", "peak",
              "time ratio", "mem ratio");
  for (size_t mb : {2, 20, 200}) {
    const std::string path = dir + "/registry" + std::to_string(mb) + ".xml";
    bench::RunSelf(self, {"--write-registry", path, std::to_string(mb)});
    auto [ours, theirs] = Compare(self, "ours", "libxml2", path, path, mb >= 200 ? 3 : 5);
    std::printf("%5.0f MB %9.1f ms %7.0f MB %9.1f ms %7.0f MB %10.2f %10.2f\n", FileMb(path),
                ours.seconds * 1000, ours.peak_mb, theirs.seconds * 1000, theirs.peak_mb,
                ours.seconds / theirs.seconds, ours.peak_mb / theirs.peak_mb);
    if (mb == 20) {
      const std::string binary = dir + "/registry20.bxml";
      bench::RunSelf(self, {"--write-binary", path, binary});
      auto [bin, text] = Compare(self, "ours", "ours", binary, path, 5);
      std::printf("binary form (%.1f MB) %.1f ms against the text form %.1f ms: ratio %.2f (goal: at most 1)\n",
                  FileMb(binary), bin.seconds * 1000, text.seconds * 1000, bin.seconds / text.seconds);
      std::filesystem::remove(binary);
    }
    std::filesystem::remove(path);
  }
  std::printf("goals: time ratio at most 0.8 and memory ratio at most 0.7 at 20 and 200 MB\n");

  const std::string words = dir + "/words.xml";
  bench::RunSelf(self, {"--write-words", words, "5"});
  auto [ours, theirs] = Compare(self, "ours", "libxml2", words, words, 5);
  std::printf("\n5 MB space-separated value: LoadXml %.1f ms, libxml2 %.1f ms: ratio %.2f (goal: at most 1.5)\n",
              ours.seconds * 1000, theirs.seconds * 1000, ours.seconds / theirs.seconds);
  return 0;
}

}  // namespace

// With the argument "--ours-only" the libxml2 side is skipped and LoadXml
// runs 20 rounds, for profiling.
int InMemory(bool ours_only) {
  const std::string doc = RegistryDocument(20 * 1024 * 1024, 12420);

  double ours = 1e9, theirs = 1e9;
  size_t elements = 0;
  for (int round = 0; round < (ours_only ? 20 : 5); ++round) {
    {
      MemoryInput in(doc);
      std::unique_ptr<XmlTag> tree;
      uint32_t line, column;
      auto start = std::chrono::steady_clock::now();
      bool ok = LoadXml(tree, in, line, column);
      ours = std::min(ours, Seconds(start));
      if (!ok) {
        std::fprintf(stderr, "LoadXml failed at line %u, column %u\n", line, column);
        return 1;
      }
      elements = tree->Children.size();
    }
    malloc_trim(0);  // each side starts from a consolidated heap
    if (!ours_only) {
      auto start = std::chrono::steady_clock::now();
      xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "registry.xml", nullptr, 0);
      theirs = std::min(theirs, Seconds(start));
      if (parsed == nullptr) {
        std::fprintf(stderr, "xmlReadMemory failed\n");
        return 1;
      }
      xmlFreeDoc(parsed);
    }
    malloc_trim(0);
  }
  double mb = static_cast<double>(doc.size()) / (1024.0 * 1024.0);
  std::printf("document: %.1f MB, %zu top-level keys\n", mb, elements);
  std::printf("LoadXml:       %8.1f ms  %7.1f MB/s\n", ours * 1000, mb / ours);
  std::printf("xmlReadMemory: %8.1f ms  %7.1f MB/s\n", theirs * 1000, mb / theirs);
  std::printf("ratio LoadXml / libxml2 time: %.2f (below 1 is faster)\n", ours / theirs);
  xmlCleanupParser();
  return 0;
}

int main(int argc, char** argv) {
  auto is = [&](const char* option) { return argc == 4 && std::strcmp(argv[1], option) == 0; };
  if (is("--child")) return Child(argv[2], argv[3]);
  if (is("--write-registry")) return WriteRegistryFile(argv[2], std::strtoull(argv[3], nullptr, 10) << 20);
  if (is("--write-words")) return WriteWordsFile(argv[2], std::strtoull(argv[3], nullptr, 10) << 20);
  if (is("--write-binary")) return WriteBinaryCopy(argv[2], argv[3]);
  if (argc > 1 && std::strcmp(argv[1], "--in-memory") == 0) return InMemory(false);
  if (argc > 1 && std::strcmp(argv[1], "--ours-only") == 0) return InMemory(true);
  std::fflush(stdout);
  bench::RunSelf("/proc/self/exe", {"--in-memory"});
  return WholeProcesses("/proc/self/exe");
}
