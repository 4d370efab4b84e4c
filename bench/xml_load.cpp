// Load time of a large registry-style document: LoadXml against libxml2's
// xmlReadMemory on the same bytes, measured in the same run.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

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

}  // namespace

// With the argument "--ours-only" the libxml2 side is skipped and LoadXml
// runs 20 rounds, for profiling.
int main(int argc, char** argv) {
  const bool ours_only = argc > 1 && std::strcmp(argv[1], "--ours-only") == 0;
  const size_t kTarget = 20 * 1024 * 1024;
  std::mt19937 random(12420);
  XmlTag root("registry");
  root.setString("name", u"Software");
  size_t budget = kTarget;
  AddKeys(&root, random, 0, budget);
  MemoryOutput out;
  SaveXml(&root, out, 3);
  const std::string& doc = out.bytes;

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
