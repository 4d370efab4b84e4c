// The transaction's own logic over packages and a method of the test's
// making: what is installed or removed in which order, with which flags,
// what is reported, and the uninstall.xml items it writes and reads.
#include "linux_install/install_transaction/install_transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "linux_install/error/error.h"
#include "linux_install/install_transaction/uninstall_record.h"
#include "linux_install/package/package_descr.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/uninstall_description/uninstall_description.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

// The tests run the real transaction over fake packages that have just a name, a size and required
// names, and a fake install method that writes down what it is asked to do. Most steps thus become
// a list of strings such as "install B", compared in order. The fixture makes a pool, a method and
// a transaction; Make puts a package into the pool, and Add also puts it into the transaction.
// Removal and record tests work on real files in temporary directories, since directories left
// empty and a written uninstall.xml can be seen only there.
Processor::String Text(const std::string& text) { return Processor::String(std::u16string(text.begin(), text.end())); }

// A package by name, with the names it needs.
class TestPackage : public PackageImpl {
 public:
  // The default size of 10 is what the expected totals and progress lines count on.
  TestPackage(std::string name, std::vector<std::string> needs, uint64_t size = 10)
      : name_(std::move(name)), needs_(std::move(needs)), size_(size) {}
  void GetAttribute(PackageAttribute index, Processor::String& out) override {
    // Attributes other than these three come back empty, the release among them, so the full name
    // in progress and log lines is "B-1.0" with nothing after the version.
    out = index == NAME ? Text(name_) : index == VERSION ? Text("1.0") : index == SUMMARY ? Text(name_ + " summary")
                                                                                            : Processor::String();
  }
  void GetRequires(DependencyList& list) override {
    // New dependency objects are made on each call and belong to the caller's list, so the package
    // can be asked again and again.
    for (const std::string& name : needs_) list.push_back(std::make_unique<NameDependency>(Text(name)));
  }
  uint64_t GetSize() override { return size_; }
  bool IsRpmFile() const override { return true; }

 private:
  std::string name_;
  std::vector<std::string> needs_;
  uint64_t size_;
};

// Records what it is asked to do; capabilities it provides are named up
// front, and a removal can be made to fail with an installer error.
class RecordingMethod : public InstallMethod {
 public:
  void Install(Package* package, rpmProgress*, bool no_dependencies) override {
    // The call is written down before a failure is thrown, so a failed attempt shows up in the
    // list too.
    calls.push_back("install " + Name(*package) + (no_dependencies ? " nodeps" : ""));
    if (failing.count(Name(*package)) != 0) throw TransactionError(nullptr);
  }
  void Uninstall(Package* package) override {
    calls.push_back("remove " + Name(*package));
    // Two kinds of failure can be chosen by package name: `failing` throws a TransactionError,
    // `fatal` a FatalError whose text the log test looks for.
    if (failing.count(Name(*package)) != 0) throw TransactionError(nullptr);
    if (fatal.count(Name(*package)) != 0) throw FatalError("cannot remove %s", Name(*package).c_str());
  }
  bool IsProvided(const std::string& name) override {
    // Refused names are kept as well, so an empty list proves that the system was not asked at
    // all.
    asked.push_back(name);
    return provided.count(name) != 0;
  }
  void Prepare() override {}

  static std::string Name(Package& package) {
    Processor::String name;
    package.GetName(name);
    // Each UTF-16 unit is cut down to one char, which is right for the ASCII names used here.
    const std::u16string text = name.ToU16String();
    return std::string(text.begin(), text.end());
  }

  std::vector<std::string> calls, asked;
  // These sets are looked up at the moment of each call, so a test may fill them after adding its
  // packages, as long as it does so before Install or RemovePackages.
  std::set<std::string> provided, failing, fatal;
};

// The setup log in a file of its own while the object lives.
class LogCapture {
 public:
  LogCapture() {
    // mkstemp writes the final name into path_, which Text and the destructor then use. If it
    // fails, the log is given a null file.
    int fd = ::mkstemp(path_);
    file_ = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
    SetupLog::Instance().SetFile(file_);
  }
  ~LogCapture() {
    // The log lets go of the file before it is closed, so it is not left with a dangling FILE
    // pointer.
    SetupLog::Instance().SetFile(nullptr);
    if (file_ != nullptr) std::fclose(file_);
    ::unlink(path_);
  }
  std::string Text() const {
    // This opens the file a second time by its path, so it sees what has already been flushed from
    // the log's own stream.
    std::ifstream in(path_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  char path_[32] = "/tmp/transaction_log_XXXXXX";
  FILE* file_ = nullptr;
};

class RecordingProgress : public rpmProgress {
 public:
  void StartPackage(uint64_t size, const char* full_name, const char* summary) override {
    starts.push_back(std::to_string(size) + " " + full_name + " " + summary);
  }
  void Update(uint64_t, uint64_t) override {}
  std::vector<std::string> starts;
};

// A pool of packages and a transaction over them.
class TransactionTest : public testing::Test {
 protected:
  // Tests with a table of cases call this again for each case, to get rid of the packages,
  // recorded calls and sets of the case before.
  void SetUp() override {
    pool_ = std::make_shared<PackageList>();
    method_ = std::make_shared<RecordingMethod>();
    // The transaction is replaced last. Until then the old one shares ownership of the old pool,
    // so the raw package pointers it holds stay valid.
    transaction_ = std::make_unique<InstallTransaction>(pool_, method_, false);
  }

  // "A:B,C" is package A requiring B and C.
  Package* Make(const std::string& words) {
    // For "A:B,C" the colon is at 1: the name is "A" and the rest is split into "B" and "C".
    // Without a colon find gives npos, and the whole text becomes the name with no needs.
    size_t colon = words.find(':');
    std::vector<std::string> needs;
    if (colon != std::string::npos) {
      std::istringstream list(words.substr(colon + 1));
      for (std::string name; std::getline(list, name, ',');) needs.push_back(name);
    }
    auto package = std::make_unique<TestPackage>(words.substr(0, colon), needs);
    // The pointer is taken before ownership moves to the pool, and is good for as long as the pool
    // lives. A package that is made but not added is there solely as a possible provider.
    Package* raw = package.get();
    pool_->Adopt(std::move(package));
    return raw;
  }
  void Add(const std::vector<std::string>& packages) {
    for (const std::string& words : packages) transaction_->AddPackage(Make(words));
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> names;
    for (Package* package : transaction_->Packages()) names.push_back(RecordingMethod::Name(*package));
    return names;
  }

  std::shared_ptr<PackageList> pool_;
  std::shared_ptr<RecordingMethod> method_;
  std::unique_ptr<InstallTransaction> transaction_;
};

TEST_F(TransactionTest, SortByDependencies) {
  // In "several needs" the list is D, C, A, B. C is needed by B, and A by both B and C, so D and B
  // are free at first. D goes first as the earlier one, then B, which frees C, and C then frees A:
  // D, B, C, A.
  struct Case {
    const char* name;
    std::vector<std::string> packages;
    std::vector<std::string> sorted;
  } cases[] = {
      {"a package before what it needs", {"B", "A:B"}, {"A", "B"}},
      {"a right order stays", {"A:B", "B"}, {"A", "B"}},
      {"several needs", {"D", "C:A", "A", "B:A,C"}, {"D", "B", "C", "A"}},
      {"a reversed chain of six", {"F", "E:F", "D:E", "C:D", "B:C", "A:B"}, {"A", "B", "C", "D", "E", "F"}},
      {"names outside the transaction do not count", {"B:dkms,rpmlib(X)", "A:B"}, {"A", "B"}},
      {"independent packages keep their order", {"Z", "Y", "X"}, {"Z", "Y", "X"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Add(c.packages);
    // A cycle is reported on stderr, so capturing it shows that none of these lists, not even the
    // reversed chain, is taken for one.
    testing::internal::CaptureStderr();
    SortByDependencies(*transaction_);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(HasSubstr("Cycle")));
    EXPECT_THAT(Order(), ElementsAreArray(c.sorted));
  }
}

TEST_F(TransactionTest, SortReportsACycle) {
  // In the second case X is free at once and Y as well. Q and P wait for each other and are never
  // free, so they come after Y in the order they had in the list. In the first case nothing is
  // free and the list stays as it was.
  struct Case {
    std::vector<std::string> packages;
    std::vector<std::string> sorted;
  } cases[] = {
      {{"A:B", "B:A"}, {"A", "B"}},
      // The cycle's packages in list order, the rest still in place.
      {{"X:Q", "Q:P", "P:Q", "Y"}, {"X", "Y", "Q", "P"}},
  };
  for (const Case& c : cases) {
    SetUp();
    Add(c.packages);
    testing::internal::CaptureStderr();
    SortByDependencies(*transaction_);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Cycle dependency found in package-list!"));
    EXPECT_THAT(Order(), ElementsAreArray(c.sorted));
  }
}

TEST_F(TransactionTest, InstallGoesDependenciesFirst) {
  Add({"A:B,rpmlib(PayloadFilesHavePrefix)", "B:libc.so.6"});
  // Without this B's requirement would be met by nothing, and the install would end with a
  // FatalError.
  method_->provided = {"libc.so.6"};
  RecordingProgress progress;
  // The transaction does not own the sink, so the local object has to live until Install returns.
  transaction_->SetProgress(&progress);
  transaction_->Install();
  EXPECT_THAT(method_->calls, ElementsAre("install B", "install A"));
  // rpmlib names are never asked about.
  EXPECT_THAT(method_->asked, ElementsAre("libc.so.6"));
  EXPECT_THAT(progress.starts, ElementsAre("10 B-1.0 B summary", "10 A-1.0 A summary"));
  // The mark is set on the packages themselves, B included, which went in as a requirement of A
  // and must not be installed again when its own turn in the list comes.
  for (Package* package : transaction_->Packages()) EXPECT_TRUE(package->IsProcessed());
}

TEST_F(TransactionTest, SystemCapabilities) {
  // The plain name leads to a normal install. If just the name with "()(32bit)" is there, the
  // package goes in without dependency checks, as rpm would miss the plain one. With neither, the
  // error names the 32-bit form.
  struct Case {
    const char* name;
    std::set<std::string> provided;
    std::string call;
    std::string error;
  } cases[] = {
      {"provided as it is", {"libfoo.so.1"}, "install C", ""},
      {"provided only as 32-bit", {"libfoo.so.1()(32bit)"}, "install C nodeps", ""},
      {"not provided", {}, "", "Cannot install the C package because libfoo.so.1()(32bit) is not installed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Add({"C:libfoo.so.1"});
    method_->provided = c.provided;
    if (c.error.empty()) {
      transaction_->Install();
      EXPECT_THAT(method_->calls, ElementsAre(c.call));
    } else {
      try {
        transaction_->Install();
        // Reached when Install returns normally; without it a missing exception would go
        // unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const FatalError& error) {
        EXPECT_EQ(error.Description(), c.error);
      }
      // The requirement is looked at before the method is called, so no install was even tried.
      EXPECT_THAT(method_->calls, IsEmpty());
    }
  }
}

TEST_F(TransactionTest, InstallStopsAtTheFirstFailureAndKeepsWhatWasDone) {
  Add({"A", "F", "B"});
  method_->failing = {"F"};
  EXPECT_THROW(transaction_->Install(), TransactionError);
  EXPECT_THAT(method_->calls, ElementsAre("install A", "install F"));
  EXPECT_TRUE(transaction_->Packages()[0]->IsProcessed());
  // F was attempted but is not marked: a package counts as processed after its install has
  // succeeded, not when it starts.
  EXPECT_FALSE(transaction_->Packages()[1]->IsProcessed());
}

TEST_F(TransactionTest, AStopCheckEndsTheInstallBetweenTwoPackages) {
  // A needs B: B goes first, and the check that throws comes before A.
  Add({"A:B", "B", "C"});
  int checks = 0;
  // The check runs once before each package. The first call lets B in; the second comes before A
  // and throws, so neither A nor C reaches the method.
  transaction_->SetStopCheck([&] {
    if (++checks == 2) throw TransactionError(nullptr);
  });
  EXPECT_THROW(transaction_->Install(), TransactionError);
  EXPECT_THAT(method_->calls, ElementsAre("install B"));
  EXPECT_FALSE(transaction_->Packages()[0]->IsProcessed());
  EXPECT_TRUE(transaction_->Packages()[1]->IsProcessed());
  EXPECT_FALSE(transaction_->Packages()[2]->IsProcessed());
}

TEST_F(TransactionTest, InstallBreaksACycle) {
  // The capture has to exist before Install runs, or the cycle message would not land in its file.
  LogCapture log;
  // P is begun first and asks for Q. Q in turn needs P, which is still in progress, so the chain
  // is cut at Q.
  Add({"P:Q", "Q:P"});
  transaction_->Install();
  // Q closes the cycle: it goes first, without dependency checks.
  EXPECT_THAT(method_->calls, ElementsAre("install Q nodeps", "install P"));
  EXPECT_THAT(log.Text(), HasSubstr("Dependency cycle P -> Q -> P: Q is installed without dependency checks."));
}

TEST_F(TransactionTest, CheckDependenciesAddsProvidersFromThePool) {
  Add({"A:B,libc.so.6"});
  Make("B:C");
  Make("C");
  Make("Unused");
  PackageList added;
  // A lacks B, which the pool has; B in turn lacks C, so the search must go on with what it has
  // just added. Nothing in the pool matches libc.so.6, which is passed over without an error, and
  // "Unused" stays out because nobody needs it.
  transaction_->CheckDependencies(&added);
  EXPECT_THAT(Order(), ElementsAre("A", "B", "C"));
  ASSERT_EQ(added.Packages().size(), 2u);
  // The added packages are reported in the order they joined, so C, needed by B, comes second.
  EXPECT_EQ(RecordingMethod::Name(*added.Packages()[1]), "C");
  // Nothing more is missing the second time.
  transaction_->CheckDependencies(nullptr);
  EXPECT_THAT(Order(), ElementsAre("A", "B", "C"));
}

TEST_F(TransactionTest, SharedSystemPackagesTheMachineHasStayOut) {
  // The third case lets the machine claim X. Since X is no shared system package the question is
  // not put, and X is installed all the same.
  struct Case {
    const char* name;
    std::set<std::string> machine_has;
    std::vector<std::string> calls;
  } cases[] = {
      {"the machine has dkms: not installed, and what needs it goes in", {"dkms"}, {"install A", "install X"}},
      {"the machine lacks it: the bundle's copy goes first", {}, {"install dkms", "install A", "install X"}},
      {"only a shared system package is ever left out", {"X"}, {"install dkms", "install A", "install X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Add({"A:dkms", "dkms", "X"});
    std::vector<std::string> asked;
    transaction_->KeepMachinePackages([&](Package& package) {
      asked.push_back(RecordingMethod::Name(package));
      return c.machine_has.count(RecordingMethod::Name(package)) != 0;
    });
    // Only the shared ones are asked about.
    EXPECT_THAT(asked, ElementsAre("dkms"));
    // The pool's copy does not come back as a missing provider.
    transaction_->CheckDependencies(nullptr);
    transaction_->Install();
    EXPECT_THAT(method_->calls, ElementsAreArray(c.calls));
    // A's need for dkms is met either by the transaction's package or by the one kept by the
    // machine, so in no case is the install method asked whether the system provides it.
    EXPECT_THAT(method_->asked, IsEmpty());
    std::set<std::string> recorded;
    const std::unique_ptr<XmlTag> description = transaction_->ToXml();
    for (const XmlTag* item : description->Children)
      if (item->Name == "package") recorded.insert(item->getAnsiString("name", ""));
    // A package left to the machine must be missing from the record, or a later uninstall would
    // remove something this install did not bring.
    EXPECT_EQ(recorded.count("dkms"), c.machine_has.count("dkms") != 0 ? 0u : 1u);
  }
}

TEST_F(TransactionTest, ListOperations) {
  Add({"voltrap26_modules", "A", "voltrap_modules", "B"});
  // Four packages of the default size: 4 * 10 = 40.
  EXPECT_EQ(transaction_->TotalSize(), 40u);
  // voltrap26_modules stands earlier in the list, so the preference goes by name and not by
  // position.
  EXPECT_EQ(RecordingMethod::Name(*transaction_->GetVolTrapPackage()), "voltrap_modules");
  InstallTransaction other(pool_, method_, false);
  other.AddPackage(Make("A"));  // another object of the same name
  other.AddPackage(Make("voltrap_modules"));
  // The other transaction holds different objects, so A and voltrap_modules can be dropped here
  // only because names are compared, not pointers.
  transaction_->RemoveCommonPackages(other);
  EXPECT_THAT(Order(), ElementsAre("voltrap26_modules", "B"));
  EXPECT_EQ(RecordingMethod::Name(*transaction_->GetVolTrapPackage()), "voltrap26_modules");
  InstallTransaction empty(pool_, method_, false);
  EXPECT_EQ(empty.TotalSize(), 0u);
  EXPECT_EQ(empty.GetVolTrapPackage(), nullptr);
  // An empty transaction installs without error and without a call to the method.
  empty.Install();
  EXPECT_THAT(method_->calls, IsEmpty());
}

class RemovalTest : public TransactionTest {
 protected:
  void SetUp() override {
    // The base part comes first and renews the pool, method and transaction; the directory is this
    // class's own addition.
    TransactionTest::SetUp();
    // A case that starts afresh halfway through leaves no first directory.
    if (!dir_.empty()) fs::remove_all(dir_);
    dir_ = testing::TempDir() + "transaction_removal_XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(RemovalTest, SharedSystemPackagesMayStay) {
  {
    // The log is captured for this block alone and released before the second half starts over.
    LogCapture log;
    Add({"A", "dkms", "B"});
    method_->fatal = {"dkms"};
    transaction_->RemovePackages();
    EXPECT_THAT(method_->calls, ElementsAre("remove A", "remove dkms", "remove B"));
    const std::string text = log.Text();
    const std::string line = "Removal of shared package 'dkms-1.0' is skipped: cannot remove dkms.";
    EXPECT_THAT(text, HasSubstr(line));
    // The first and the last place of the line are the same, so the skipped removal was logged
    // exactly once.
    EXPECT_EQ(text.find(line), text.rfind(line));
  }

  // Any other package's failure stops the removal.
  SetUp();
  Add({"A", "B", "C"});
  method_->fatal = {"B"};
  EXPECT_THROW(transaction_->RemovePackages(), FatalError);
  // B's failure is passed on to the caller and C is not attempted.
  EXPECT_THAT(method_->calls, ElementsAre("remove A", "remove B"));
}

TEST_F(RemovalTest, CustomFilesAndTheirDirectoriesGo) {
  const std::string deep = dir_ + "/product/uninstall/lib";
  fs::create_directories(deep);
  fs::create_directories(dir_ + "/kept");
  // The file kept/b exists on disk but is not given to the transaction, so its directory cannot
  // become empty.
  for (const std::string& path : {deep + "/libnewt.so", dir_ + "/product/uninstall/uninstall", dir_ + "/kept/a",
                                  dir_ + "/kept/b"})
    std::ofstream(path) << "x";
  std::u16string wide(dir_.begin(), dir_.end());
  // The parent directory is named before its subdirectory on purpose: removed in this order,
  // uninstall would still hold lib and would have to stay. The transaction must therefore work out
  // the deeper one first.
  transaction_->AddCustomFile(std::make_unique<CustomFile>(wide + u"/product/uninstall", u"uninstall"));
  transaction_->AddCustomFile(std::make_unique<CustomFile>(wide + u"/product/uninstall/lib", u"libnewt.so"));
  transaction_->AddCustomFile(std::make_unique<CustomFile>(wide + u"/kept", u"a"));
  transaction_->RemovePackages();
  // The deeper directory went before its parent; one still holding a file
  // stays.
  EXPECT_FALSE(fs::exists(dir_ + "/product/uninstall"));
  EXPECT_TRUE(fs::exists(dir_ + "/product"));  // no custom file named it
  EXPECT_TRUE(fs::exists(dir_ + "/kept/b"));
  EXPECT_FALSE(fs::exists(dir_ + "/kept/a"));
}

TEST_F(TransactionTest, XmlItemsWrittenAndReadBack) {
  Add({"A:B", "B"});
  transaction_->AddCustomFile(std::make_unique<CustomFile>(u"/d", u"uninstall"));
  std::unique_ptr<XmlTag> xml = transaction_->ToXml();
  ASSERT_EQ(xml->Name, "install-transaction");
  std::vector<std::string> items;
  for (const XmlTag* child : xml->Children) items.push_back(child->Name + " " + child->getAnsiString("name", ""));
  EXPECT_THAT(items, ElementsAre("package A", "package B", "custom-file uninstall"));
  EXPECT_EQ(xml->Children[0]->Children.size(), 1u);  // A's dependency on B

  // Read back under another root name, with a package the pool lacks and
  // an element of no known kind.
  XmlTag root("whatever");
  // The children are copied, so that xml keeps its own and both trees can be destroyed separately.
  for (const XmlTag* child : xml->Children) root.AddChild(new XmlTag(*child));
  auto* unknown = new XmlTag("package");
  unknown->setString("name", u"not-in-the-pool");
  // The unknown package goes to the front, which shows that reading continues after a name the
  // pool lacks.
  root.InsertChild(0, unknown);
  root.AddChild(new XmlTag("note"));
  InstallTransaction read(pool_, method_, true);
  read.ReadItems(root);
  ASSERT_EQ(read.Packages().size(), 2u);
  // The same pointer, not merely the same name: reading looks packages up in the pool and makes no
  // new ones.
  EXPECT_EQ(read.Packages()[0], transaction_->Packages()[0]);
  ASSERT_EQ(read.CustomFiles().size(), 1u);
  EXPECT_EQ(read.CustomFiles()[0]->GetDir(), u"/d");
  EXPECT_TRUE(read.IsRemoval());
}

// Packages by name, read from words as in the uninstall description tests.
std::unique_ptr<XmlTag> Record(const std::vector<std::string>& items) {
  auto root = std::make_unique<XmlTag>("install-transaction");
  for (const std::string& item : items) {
    // rfind with position 0 can match at the start alone, so this is a prefix test. "file x"
    // becomes a custom-file element named "x", anything else a package.
    bool is_file = item.rfind("file ", 0) == 0;
    auto* element = new XmlTag(is_file ? "custom-file" : "package");
    std::string name = is_file ? item.substr(5) : item;
    element->setString("name", std::u16string(name.begin(), name.end()));
    root->AddChild(element);
  }
  return root;
}
// The reverse of Record: it turns elements back into the same words, so that expected and actual
// trees can be compared as lists.
std::vector<std::string> Items(const XmlTag& root) {
  std::vector<std::string> items;
  for (const XmlTag* child : root.Children)
    items.push_back((child->Name == "custom-file" ? "file " : "") + child->getAnsiString("name", ""));
  return items;
}

TEST_F(TransactionTest, SplitUninstallTree) {
  // A and D are kept as pointers because the cases ask for them; B and C need to be found just in
  // the pool, as providers.
  Package* a = Make("A:B");
  Make("B:C,libc.so.6");
  Make("C");
  Package* d = Make("D");
  // In the second case A brings B along, and both are taken in the record's order. D is left, so
  // the record still describes something installed, and the file stays with it. In the first case
  // no package is left, so the file goes as well. C is needed there too but is absent from the
  // second record, and nothing is made up for it.
  struct Case {
    const char* name;
    std::vector<Package*> packages;
    std::vector<std::string> record, taken, left;
  } cases[] = {
      {"what the packages need goes with them", {a}, {"A", "B", "C", "file x"}, {"A", "B", "C", "file x"}, {}},
      {"a package outside keeps the other items", {a}, {"D", "A", "file x", "B"}, {"A", "B"}, {"D", "file x"}},
      {"a requirement nothing satisfies adds nothing", {d}, {"D", "file x"}, {"D", "file x"}, {}},
      {"nothing asked for", {}, {"A", "file x"}, {}, {"A", "file x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<XmlTag> root = Record(c.record);
    // The split changes root in place: the elements returned are gone from it, which is why both
    // trees are checked.
    std::unique_ptr<XmlTag> taken = SplitUninstallTree(*root, c.packages, *pool_);
    EXPECT_THAT(Items(*taken), ElementsAreArray(c.taken));
    EXPECT_THAT(Items(*root), ElementsAreArray(c.left));
  }
}

TEST_F(TransactionTest, UninstallRecordOfAnInstall) {
  std::string dir = testing::TempDir() + "uninstall_record_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::u16string wide(dir.begin(), dir.end());
  // Written in removal order.
  Add({"B", "A:B"});
  // The record lists itself among the custom files, so that removing the product also removes its
  // uninstall.xml.
  transaction_->AddCustomFile(std::make_unique<CustomFile>(wide, u"uninstall.xml"));
  ASSERT_FALSE(UpdateUninstallXml(wide, *transaction_).Failed());
  std::unique_ptr<XmlTag> root;
  ASSERT_FALSE(ReadUninstallTree(wide, root).Failed());
  // B was added first but needs to go last, so the file has A in front; custom files follow the
  // packages.
  EXPECT_THAT(Items(*root), ElementsAre("A", "B", "file uninstall.xml"));

  // The uninstall run reads it into a manager and a transaction of its own.
  PackageManager manager;
  // The transaction wants shared ownership, but the manager is a local object, so the deleter does
  // nothing. The manager is declared before the transaction and is therefore destroyed after it.
  auto pool = std::shared_ptr<PackageManager>(&manager, [](PackageManager*) {});
  InstallTransaction removal(pool, method_, true);
  ReadOwnUninstallXml(wide, manager, removal);
  ASSERT_EQ(removal.Packages().size(), 2u);
  // The manager started empty, so these packages come from the file alone, and the order in which
  // they were written survives the reading.
  EXPECT_EQ(RecordingMethod::Name(*removal.Packages()[0]), "A");
  EXPECT_EQ(removal.CustomFiles().size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
