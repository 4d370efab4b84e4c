// Files an install leaves beside its packages, in the product's uninstall
// directory: the uninstall program (a copy of the running installer), copies
// of resources the uninstall needs, and files that something else writes
// (the uninstall script, uninstall.xml). Each installs itself when the
// install transaction installs, removes itself when it removes, and is
// recorded in uninstall.xml as
//
//   <custom-file dir="/usr/lib/Corvane/QuillstreamAgent/uninstall" name="uninstall-bin"/>
//
// Installing makes sure the directory exists (with its parents) and, for the
// kinds that write a file, writes it through a temporary file that is
// renamed into place, so an interrupted or failed write never leaves half a
// file behind. Failures are FileError; removal ignores every failure.
#pragma once

#include <memory>
#include <string>

#include "core/xml/xml_tag.h"

class CustomFile {
 public:
  // `dir` is an absolute path, `name` the file's name in it.
  CustomFile(std::u16string dir, std::u16string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  virtual ~CustomFile();
  CustomFile(const CustomFile&) = delete;
  CustomFile& operator=(const CustomFile&) = delete;

  // Creates the directory and its missing parents.
  virtual void Install();
  // Deletes the file GetName in the directory.
  virtual void Uninstall();
  virtual std::u16string GetDir() const { return dir_; }
  // The name the file has on disk.
  virtual std::u16string GetName() const { return name_; }

  // A plain custom file from the element's `dir` and `name` (empty when
  // absent).
  static std::unique_ptr<CustomFile> FromXml(const XmlTag& element);
  // A new <custom-file dir name> element, name as GetName gives it.
  std::unique_ptr<XmlTag> ToXml() const;

 protected:
  std::u16string dir_;
  std::u16string name_;
};

// A member of the resource archive (looked up with the language fallback),
// written with mode 0644 under `target` or, when that is empty, under the
// member's own name.
class CustomFileResource : public CustomFile {
 public:
  CustomFileResource(std::u16string dir, std::u16string member, std::u16string target)
      : CustomFile(std::move(dir), std::move(member)), target_(std::move(target)) {}

  void Install() override;
  std::u16string GetName() const override { return target_.empty() ? name_ : target_; }

 private:
  std::u16string target_;
};

// The copy of the running installer (at `program`, as the start-up resolved
// it) without the sections marked for exclusion, mode 0755.
class CustomFileExec : public CustomFile {
 public:
  CustomFileExec(std::u16string dir, std::u16string name, std::string program)
      : CustomFile(std::move(dir), std::move(name)), program_(std::move(program)) {}

  void Install() override;

 private:
  std::string program_;
};
