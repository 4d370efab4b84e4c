// The package model: everything the installer installs, orders, shows or
// removes is a Package, whether it was read from an .rpm file of the bundle,
// described by an element of an installed product's uninstall.xml, or is
// supplied by the distribution's yum. A package names what it needs as
// PackageDependency objects; the only kind is a dependency on a package name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/xml/xml_tag.h"
#include "processor/string.h"

// The attributes every package answers; the names are the rpm tags that a
// package file is queried for.
enum PackageAttribute : int {
  NAME = 0,
  SUMMARY = 1,
  DESCRIPTION = 2,
  VERSION = 3,
  RELEASE = 4,
  VENDOR = 5,
};
inline constexpr int kPackageAttributeCount = 6;

// The mark the install transaction's dependency walk sets on a package it
// has visited, so that it visits each package once. Every package starts
// unmarked.
class Processable {
 public:
  bool IsProcessed() const { return processed_; }
  void SetProcessed(bool processed) { processed_ = processed; }

 private:
  bool processed_ = false;
};

class Package;

class PackageDependency {
 public:
  virtual ~PackageDependency();
  // Whether `package` satisfies the dependency.
  virtual bool Matches(Package& package) const = 0;
  virtual std::unique_ptr<PackageDependency> Clone() const = 0;
  // A new <dependency> element.
  virtual std::unique_ptr<XmlTag> ToXml() const = 0;
  virtual Processor::String GetName() const = 0;
};

using DependencyList = std::vector<std::unique_ptr<PackageDependency>>;

class Package : public Processable {
 public:
  virtual ~Package();

  virtual void GetName(Processor::String& out) = 0;
  virtual void GetSummary(Processor::String& out) = 0;
  virtual void GetDescription(Processor::String& out) = 0;
  virtual void GetVersion(Processor::String& out) = 0;
  virtual void GetRelease(Processor::String& out) = 0;
  virtual void GetVendor(Processor::String& out) = 0;
  // Appends one new dependency per requirement, in order.
  virtual void GetRequires(DependencyList& list) = 0;
  // The installed size in bytes.
  virtual uint64_t GetSize() = 0;
  // Names of the packages this one conflicts with.
  virtual void GetConflicts(std::vector<std::string>& names) = 0;
  // What an install method hands to its tool: the path of the .rpm file, or
  // the name for yum; none for a described package.
  virtual std::optional<std::string> GetInstallArgument() = 0;
  // NAME, then "-" VERSION when there is one, then "-" RELEASE when there
  // is one.
  virtual Processor::String GetFullName() = 0;
  // A new <package name version release> element with one <dependency>
  // child per requirement.
  virtual std::unique_ptr<XmlTag> ToXml() = 0;
  // True only for a package read from an .rpm file: the rpm install method
  // takes only those, the yum method only the others.
  virtual bool IsRpmFile() const = 0;
  virtual void GetAttribute(PackageAttribute index, Processor::String& out) = 0;
};

// The shared part of every implementation: the named attributes through
// GetAttribute, the full name, the XML form, and the defaults of a package
// that conflicts with nothing and is not installed from a file.
class PackageImpl : public Package {
 public:
  void GetName(Processor::String& out) override { GetAttribute(NAME, out); }
  void GetSummary(Processor::String& out) override { GetAttribute(SUMMARY, out); }
  void GetDescription(Processor::String& out) override { GetAttribute(DESCRIPTION, out); }
  void GetVersion(Processor::String& out) override { GetAttribute(VERSION, out); }
  void GetRelease(Processor::String& out) override { GetAttribute(RELEASE, out); }
  void GetVendor(Processor::String& out) override { GetAttribute(VENDOR, out); }
  void GetConflicts(std::vector<std::string>&) override {}
  std::optional<std::string> GetInstallArgument() override { return std::nullopt; }
  Processor::String GetFullName() override;
  std::unique_ptr<XmlTag> ToXml() override;
  bool IsRpmFile() const override { return false; }

  // One attribute as a new text.
  Processor::String Attribute(PackageAttribute index) {
    Processor::String text;
    GetAttribute(index, text);
    return text;
  }
};

// A dependency on a package of a given name. The name given is adapted to
// the running system first: "voltrap_modules" means the 2.6-and-later
// module package on such kernels, "corvane-glibc" the compatibility build
// on a glibc older than 2.3.2, "dkms" the old DKMS release where /bin/bash
// is of major version 1 or 2.
class NameDependency : public PackageDependency {
 public:
  explicit NameDependency(const Processor::String& name);

  // NAME of the package equals the name, unit by unit.
  bool Matches(Package& package) const override;
  // Built from the stored name through the constructor again: a name that
  // was substituted is never substituted a second time, since no result of
  // a substitution is the source of another.
  std::unique_ptr<PackageDependency> Clone() const override;
  std::unique_ptr<XmlTag> ToXml() const override;
  Processor::String GetName() const override { return name_; }

  // A dependency from a <dependency name="..."> element; none for an absent
  // or empty name.
  static std::unique_ptr<NameDependency> FromXml(const XmlTag& element);

 private:
  Processor::String name_;
};

// The name after the substitutions described at NameDependency.
Processor::String SubstituteDependencyName(const Processor::String& name);

// The package's NAME with each unit cut to its low byte, the form in which
// the installer compares package names and writes them to the log.
std::string NarrowPackageName(Package& package);
