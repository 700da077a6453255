// The Qt window on Qt's offscreen platform: layout, caption, file list, window style 6.
#include "platform/qt/qt_ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/close_requests.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

class QtUiTest : public ::testing::Test {
 protected:
  // One Qt application per process, made without a display.
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    static int argc = 1;
    static char name[] = "qt_ui_test";
    static char* argv[] = {name, nullptr};
    ui_ = new QtUi(argc, argv);
  }

  static QWidget* Window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("Window")) return widget;
    }
    return nullptr;
  }
  static QListWidget* FileList() {
    QWidget* window = Window();
    return window ? window->findChild<QListWidget*>(QStringLiteral("FileList")) : nullptr;
  }

  static QtUi* ui_;  // lives until the process ends
  testing::ScratchDrive drive_;
};
QtUi* QtUiTest::ui_ = nullptr;

TEST_F(QtUiTest, WindowHasItsCaptionSizeAndOneFileList) {
  ASSERT_TRUE(ui_->offscreen());
  ui_->SetCaption("QEL Project Manager v100");
  ui_->Show();
  ui_->ProcessEvents();

  QWidget* window = Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), "QEL Project Manager v100");
  EXPECT_EQ(window->size(), QSize(312, 213));
  EXPECT_EQ(window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
  QListWidget* list = FileList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->geometry(), QRect(32, 24, 217, 97));

  window->resize(600, 400);
  ui_->ProcessEvents();
  EXPECT_EQ(list->geometry(), QRect(32, 24, 217, 97));
  window->resize(100, 60);
  ui_->ProcessEvents();
  EXPECT_EQ(list->geometry(), QRect(32, 24, 217, 97));
}

TEST_F(QtUiTest, FileListShowsTheListedNames) {
  drive_.Write("C:\\Apps\\Redodo\\Redodo.EXE", "x");
  drive_.Write("C:\\Apps\\Redodo\\manual.txt", "x");
  drive_.Write("C:\\Apps\\Redodo\\.hidden", "x");
  drive_.Write("C:\\Apps\\Redodo\\Sub\\inner.txt", "x");

  const auto listed = ListFiles("C:\\Apps\\Redodo\\");
  ASSERT_TRUE(listed);
  ui_->ShowFileList("C:\\Apps\\Redodo\\", *listed);
  EXPECT_EQ(ui_->file_list().directory(), "C:\\Apps\\Redodo");
  ASSERT_EQ(ui_->file_list().names().size(), 2u);
  EXPECT_EQ(ui_->file_list().names()[0], "manual.txt");
  EXPECT_EQ(ui_->file_list().names()[1], "Redodo.EXE");
  ASSERT_EQ(FileList()->count(), 2);
  EXPECT_EQ(FileList()->item(1)->text().toStdString(), "Redodo.EXE");

  // A directory that cannot be listed is never shown: the list stays as it was.
  EXPECT_FALSE(ListFiles("C:\\Apps\\Gone\\"));
  EXPECT_EQ(ui_->file_list().directory(), "C:\\Apps\\Redodo");
  EXPECT_EQ(ui_->file_list().names().size(), 2u);
  EXPECT_EQ(FileList()->count(), 2);

  ui_->ShowFileList("C:\\", {});
  EXPECT_EQ(ui_->file_list().directory(), "C:\\");
  EXPECT_EQ(FileList()->count(), 0);
}

TEST_F(QtUiTest, WindowStyleSixShowsMinimizedWithoutFocus) {
  drive_.SetEnv(kWindowStyleVariable, "6");
  ui_->Show();
  ui_->ProcessEvents();

  QWidget* window = Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
}

// The close button and the close signals reach the close handler when events are processed;
// the window itself stays (the handler decides what happens).
TEST_F(QtUiTest, CloseRequestsCallTheCloseHandler) {
  int closes = 0;
  ui_->SetCloseHandler([&closes] { ++closes; });
  ui_->Show();
  ui_->ProcessEvents();

  Window()->close();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(Window()->isVisible());

  InstallCloseSignals();
  raise(SIGTERM);
  EXPECT_EQ(closes, 1);  // not before events are processed
  ui_->ProcessEvents();
  EXPECT_EQ(closes, 2);
  ui_->ProcessEvents();
  EXPECT_EQ(closes, 2);  // taken once
  raise(SIGHUP);
  raise(SIGINT);
  ui_->ProcessEvents();
  EXPECT_GE(closes, 3);
  ui_->SetCloseHandler(nullptr);
}

}  // namespace
}  // namespace qel::platform
