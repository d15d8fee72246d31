// Export, import and backup from the main window's menu, with preset file
// choices and answers: what is written, what the preview offers, what is
// stored after OK, and that a bad file changes nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <fstream>
#include <sstream>

#include "entry_export.h"
#include "import_dlg.h"
#include "main_window_fixture.h"
#include "settings.h"

namespace halvern::test {
namespace {

using namespace halvern::res;
using ui::CImportDlg;

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

QString Q(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

void Press(ui::CDialog* dialog, QDialogButtonBox::StandardButton which) {
  dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

class TransferTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ui::FileDialogScript::Reset();
  }
  void TearDown() override {
    ui::FileDialogScript::Reset();
    MainWindowTest::TearDown();
  }
  // Runs `command` with `file` as the file dialog's answer.
  void Run(int command, const std::filesystem::path& file) {
    ui::FileDialogScript::PresetAnswers({Q(file)});
    window_->SendCommand(command);
  }
  std::vector<std::u16string> StoredTitles(SettingsStore& store) {
    std::vector<std::u16string> titles;
    for (const ExportedEntry& e : CollectExport(store).entries) titles.push_back(e.title);
    return titles;
  }
};

TEST_F(TransferTest, ExportThenImportIntoAFreshProfileWithTheSettings) {
  StoreEntry(u"Shop", u"https://user:secret@shop.example/");
  StoreEntry(u"Blog", u"http://blog.example/", false);
  ASSERT_TRUE(WriteSetting(temp_.store(), kFrequency, 20));
  ASSERT_TRUE(WriteSetting(temp_.store(), kProxyAddress, u"proxy.example"));
  ASSERT_TRUE(WriteSetting(temp_.store(), kCertificateWarningDays, 3));
  Open();
  const auto file = temp_.dir() / "list.json";
  Run(ID_EXPORT, file);
  const auto dialogs = ui::FileDialogScript::TakeShown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, QStringLiteral("Export"));
  EXPECT_TRUE(dialogs[0].note.contains(QStringLiteral("user:password@")))
      << dialogs[0].note.toStdString();
  EXPECT_EQ(ShownTexts(),
            std::vector<QString>{
                QStringLiteral("Exported 2 addresses and the settings to \"%1\".").arg(Q(file))});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("\"format\": \"velmora-halvern-export\""), std::string::npos);
  EXPECT_NE(text.find("https://user:secret@shop.example/"), std::string::npos);

  const ExportDocument before = CollectExport(temp_.store());
  window_.reset();
  TempStore fresh;  // a new profile: its own XDG_CONFIG_HOME and store
  Open(&fresh.store());
  OnNextModal<CImportDlg>([](CImportDlg* preview) {
    auto* settings = preview->Control<QCheckBox>(IDC_IMPORT_SETTINGS);
    EXPECT_TRUE(settings->isEnabled());
    EXPECT_FALSE(settings->isChecked());  // off unless the user ticks it
    settings->setChecked(true);
    Press(preview, QDialogButtonBox::Ok);
  });
  Run(ID_IMPORT, file);
  EXPECT_EQ(ShownTexts(), std::vector<QString>{QStringLiteral(
                              "Imported 2 addresses from \"list.json\". The settings were "
                              "taken.")});
  const ExportDocument after = CollectExport(fresh.store());
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(ReadSetting(fresh.store(), kFrequency), 20);
  EXPECT_EQ(ReadSetting(fresh.store(), kProxyAddress), u"proxy.example");
  EXPECT_EQ(ReadSetting(fresh.store(), kCertificateWarningDays), 3);
  EXPECT_EQ(RowTitles(), (std::vector<QString>{QStringLiteral("Blog"), QStringLiteral("Shop")}));
  window_.reset();  // before the store it runs on
}

TEST_F(TransferTest, PreviewChoicesDecideAndCancelChangesNothing) {
  StoreEntry(u"Shop", u"https://shop.example/");
  StoreEntry(u"Blog", u"http://blog.example/");
  const auto file = temp_.dir() / "monitors.csv";
  WriteFile(file,
            "\xEF\xBB\xBF\"Friendly Name\",URL\r\n"
            "shop,https://new-shop.example/\r\n"
            "Blog,http://blog2.example/\r\n"
            ",http://plain.example/\r\n"
            "Old FTP,ftp://files.example/\r\n");
  Open();
  const ExportDocument before = CollectExport(temp_.store());

  OnNextModal<CImportDlg>([](CImportDlg* preview) {
    auto* list = preview->Control<ui::ListView>(IDC_IMPORT_LIST);
    EXPECT_EQ(list->ItemCount(), 4);
    EXPECT_EQ(list->ItemText(0, 3), QStringLiteral("Title exists: skipped"));
    EXPECT_EQ(list->ItemText(2, 1), QStringLiteral("plain.example"));
    EXPECT_EQ(list->ItemText(2, 3), QStringLiteral("Added"));
    EXPECT_EQ(list->ItemText(3, 0), QStringLiteral("5"));
    EXPECT_EQ(list->ItemText(3, 3), QStringLiteral("Refused: not an http:// or https:// address"));
    EXPECT_FALSE(preview->Control<QCheckBox>(IDC_IMPORT_SETTINGS)->isEnabled());
    Press(preview, QDialogButtonBox::Cancel);
  });
  Run(ID_IMPORT, file);
  EXPECT_TRUE(ShownTexts().empty());
  EXPECT_EQ(CollectExport(temp_.store()).entries, before.entries);
  EXPECT_EQ(RowTitles(), (std::vector<QString>{QStringLiteral("Blog"), QStringLiteral("Shop")}));

  OnNextModal<CImportDlg>([](CImportDlg* preview) {
    auto* list = preview->Control<ui::ListView>(IDC_IMPORT_LIST);
    list->SelectItem(0);
    preview->SendCommand(IDC_IMPORT_REPLACE);
    list->SelectItem(1);
    preview->SendCommand(IDC_IMPORT_ADD_AS_NEW);
    list->SelectItem(3);  // refused rows take no choice
    preview->SendCommand(IDC_IMPORT_REPLACE);
    EXPECT_EQ(list->ItemText(0, 3), QStringLiteral("Title exists: replaced"));
    EXPECT_EQ(list->ItemText(1, 3), QStringLiteral("Title exists: added as \"Blog (2)\""));
    EXPECT_EQ(list->ItemText(3, 3), QStringLiteral("Refused: not an http:// or https:// address"));
    EXPECT_TRUE(preview->Control<QLabel>(IDC_IMPORT_SUMMARY)
                    ->text()
                    .startsWith(QStringLiteral("1 to add, 2 whose title exists, 1 refused: OK "
                                               "stores 3.")));
    Press(preview, QDialogButtonBox::Ok);
  });
  Run(ID_IMPORT, file);
  EXPECT_EQ(ShownTexts(),
            std::vector<QString>{QStringLiteral("Imported 3 addresses from \"monitors.csv\".")});
  EXPECT_EQ(StoredTitles(temp_.store()),
            (std::vector<std::u16string>{u"Blog", u"Blog (2)", u"plain.example", u"shop"}));
  UrlEntry shop;
  ASSERT_TRUE(LoadUrlEntry(temp_.store(), u"Shop", shop));
  EXPECT_EQ(EntryUrl(shop), u"https://new-shop.example/");
  EXPECT_EQ(shop.sizeLimit, 0xFFFFFFFFu);  // Add's default
  // One row per stored entry, the replaced one under its new spelling.
  EXPECT_EQ(RowTitles(),
            (std::vector<QString>{QStringLiteral("Blog"), QStringLiteral("Blog (2)"),
                                  QStringLiteral("plain.example"), QStringLiteral("shop")}));
}

// Fails the test (and closes it) if the preview comes up.
class NoPreview {
 public:
  NoPreview() {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      if (auto* preview = qobject_cast<CImportDlg*>(QApplication::activeModalWidget())) {
        shown_ = true;
        preview->SendCommand(IDCANCEL);
      }
    });
    timer_.start(5);
  }
  bool shown() const { return shown_; }

 private:
  QTimer timer_;
  bool shown_ = false;
};

TEST_F(TransferTest, BadFilesAreReportedAndChangeNothing) {
  StoreEntry(u"Shop", u"https://shop.example/");
  Open();
  const ExportDocument before = CollectExport(temp_.store());
  const auto dir = temp_.dir();
  WriteFile(dir / "broken.json", "{\"format\": \"velmora-halvern-export\", \"version\": 1,\n");
  WriteFile(dir / "newer.json", R"({"format": "velmora-halvern-export", "version": 7})");
  WriteFile(dir / "image.txt", std::string("GIF89a\0\0\x01\x02", 10));
  WriteFile(dir / "latin1.txt", "http://caf\xE9.example/\n");
  WriteFile(dir / "names.csv", "Name,Host\nshop,shop.example\n");
  WriteFile(dir / "huge.txt", std::string(kMaxImportBytes + 1, '#'));
  std::filesystem::create_directory(dir / "folder.txt");
  const std::string nothing = "\n\nNothing was changed.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"broken.json",
       "Cannot import \"broken.json\":\nThe file is not valid JSON: a name in quotes was expected "
       "(line 2, column 1)."},
      {"newer.json",
       "Cannot import \"newer.json\":\nThe export was written by a newer Velmora Halvern (format "
       "version 7); this one reads version 1."},
      {"image.txt",
       "Cannot import \"image.txt\":\nThe file holds binary data (a control byte on line 1), not "
       "text."},
      {"latin1.txt",
       "Cannot import \"latin1.txt\":\nThe file is not UTF-8 text: line 1 holds bytes that are "
       "not UTF-8. Save it as UTF-8 and import it again."},
      {"names.csv",
       "Cannot import \"names.csv\":\nThe CSV file has no URL column: its first line should name "
       "one (\"URL\" or \"Address\")."},
      {"huge.txt",
       "Cannot import \"huge.txt\": the file is larger than 16 MB, which is more than an import "
       "reads."},
      {"missing.txt",
       "Cannot read \"" + (dir / "missing.txt").string() + "\": No such file or directory."},
      {"folder.txt", "Cannot read \"" + (dir / "folder.txt").string() + "\": Is a directory."},
  };
  NoPreview guard;
  for (const auto& [name, message] : cases) {
    Run(ID_IMPORT, dir / name);
    const auto shown = ui::MessageBoxScript::TakeShown();
    ASSERT_EQ(shown.size(), 1u) << name;
    EXPECT_EQ(shown[0].text, QString::fromStdString(message + nothing)) << name;
    EXPECT_EQ(shown[0].flags & 0xF0, ui::MB_ICONSTOP) << name;
  }
  EXPECT_FALSE(guard.shown());
  EXPECT_EQ(CollectExport(temp_.store()).entries, before.entries);
  EXPECT_EQ(RowTitles(), std::vector<QString>{QStringLiteral("Shop")});
}

TEST_F(TransferTest, AnExportThatCannotBeWrittenSaysSoAndLeavesNoFile) {
  Open();
  const auto file = temp_.dir() / "no such folder" / "list.json";
  Run(ID_EXPORT, file);
  EXPECT_EQ(ShownTexts(),
            std::vector<QString>{QStringLiteral("Cannot write \"%1\": No such file or directory."
                                                "\n\nNothing was exported; a file that was there "
                                                "before is as it was.")
                                     .arg(Q(file))});
  EXPECT_FALSE(std::filesystem::exists(temp_.dir() / "no such folder"));
  // Cancelled: nothing at all.
  ui::FileDialogScript::PresetAnswers({std::nullopt});
  window_->SendCommand(ID_EXPORT);
  EXPECT_TRUE(ShownTexts().empty());
}

TEST_F(TransferTest, AHundredThousandLinesArePreviewedAndCancelStoresNone) {
  const auto file = temp_.dir() / "many.txt";
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    text += "http://h" + std::to_string(i % 1000) + ".example/" + std::to_string(i) + "\n";
  }
  WriteFile(file, text);
  Open();
  QElapsedTimer clock;
  qint64 previewMs = 0;
  OnNextModal<CImportDlg>([&](CImportDlg* preview) {
    previewMs = clock.elapsed();
    auto* list = preview->Control<ui::ListView>(IDC_IMPORT_LIST);
    EXPECT_EQ(list->ItemCount(), 100000);
    EXPECT_EQ(list->ItemText(99999, 0), QStringLiteral("100000"));
    EXPECT_EQ(list->ItemText(99999, 1), QStringLiteral("h999.example (100)"));
    Press(preview, QDialogButtonBox::Cancel);
  });
  clock.start();
  Run(ID_IMPORT, file);
  EXPECT_TRUE(ShownTexts().empty());
  EXPECT_EQ(list()->ItemCount(), 0);
  EXPECT_TRUE(CollectExport(temp_.store()).entries.empty());
  // A figure for the record, not a verdict.
  std::printf("100,000 lines: preview up after %lld ms\n", static_cast<long long>(previewMs));
}

TEST_F(TransferTest, BackUpCopiesTheStoreAndSaysHowToRestoreIt) {
  StoreEntry(u"Shop", u"https://shop.example/");
  Open();
  QAction* item = nullptr;
  for (QAction* action : window_->findChild<QMenuBar*>()->findChildren<QAction*>()) {
    if (action->data().toInt() == ID_BACK_UP_STORE) item = action;
  }
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isEnabled());  // no store file given

  window_.reset();
  storeFile_ = temp_.file();
  Open();
  const auto backup = temp_.dir() / "backup.sqlite3";
  Run(ID_BACK_UP_STORE, backup);
  const auto shown = ShownTexts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(
      shown[0].startsWith(QStringLiteral("The store was backed up to \"%1\".").arg(Q(backup))))
      << shown[0].toStdString();
  EXPECT_TRUE(shown[0].contains(QStringLiteral("To restore it: quit Velmora Halvern")));
  std::string error;
  auto copy = SqliteStore::Open(backup, u"Velmora", error);
  ASSERT_TRUE(copy) << error;
  EXPECT_EQ(StoredTitles(*copy), std::vector<std::u16string>{u"Shop"});
}

TEST_F(TransferTest, ExportAndImportHaveTheirShortcuts) {
  Open();
  std::map<int, QString> keys;
  for (QAction* action : window_->findChild<QMenuBar*>()->findChildren<QAction*>()) {
    keys[action->data().toInt()] = action->shortcut().toString();
  }
  EXPECT_EQ(keys[ID_EXPORT], QStringLiteral("Ctrl+E"));
  EXPECT_EQ(keys[ID_IMPORT], QStringLiteral("Ctrl+I"));
}

}  // namespace
}  // namespace halvern::test
