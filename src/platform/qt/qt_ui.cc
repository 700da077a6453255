#include "platform/qt/qt_ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/close_requests.h"
#include "platform/environment.h"
#include "platform/leak_check.h"
#include "platform/posix/close_signals.h"
#include "platform/process.h"
#include "platform/window_geometry.h"

namespace qel::platform {
namespace {

constexpr const char* kOffscreen = "offscreen";

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// What was asked of Qt before the application existed.
struct PlatformChoice {
  bool display = false;          // DISPLAY or WAYLAND_DISPLAY is set
  bool offscreen_first = false;  // the platform list asked for begins with the offscreen one
  std::string displays;          // "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", or both
};

// Before the application exists: the platforms Qt is to try, in order. Without a display,
// only the offscreen one; with one, the display's platforms (or those QT_QPA_PLATFORM names)
// and then the offscreen one, so that a display that cannot be reached leads to a run
// without a window rather than to Qt's abort.
PlatformChoice ChoosePlatform() {
  PlatformChoice choice;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!EnvironmentSet(name)) continue;
    choice.display = true;
    if (!choice.displays.empty()) choice.displays += ", ";
    choice.displays += std::string(name) + "=" + std::getenv(name);
  }
  if (!choice.display) {
    qputenv("QT_QPA_PLATFORM", kOffscreen);
    choice.offscreen_first = true;
    return choice;
  }
  QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
  if (platforms.isEmpty()) {
    if (EnvironmentSet("DISPLAY")) platforms += "xcb;";
    if (EnvironmentSet("WAYLAND_DISPLAY")) platforms += "wayland;";
    platforms += kOffscreen;
  } else if (!platforms.split(';').contains(kOffscreen)) {
    platforms += QByteArray(";") + kOffscreen;
  }
  choice.offscreen_first = platforms.split(';').value(0).trimmed() == kOffscreen;
  qputenv("QT_QPA_PLATFORM", platforms);
  return choice;
}

// Qt's own messages: held back (the last kHeld of them), and printed in their order before a
// failure that Qt reports (a critical or fatal message).
class QtMessages {
 public:
  static void Install() {
    show_all_ = LogTopicEnabled("qt");
    qInstallMessageHandler(&Handle);
  }
  // While the application is made, a fatal message means that no platform could start.
  static void SetStarting(bool starting) {
    const std::lock_guard<std::mutex> lock(mutex_);
    starting_ = starting;
  }

 private:
  static constexpr std::size_t kHeld = 32;

  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string text = qFormatLogMessage(type, context, message).toLocal8Bit().toStdString();
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool failure = type == QtCriticalMsg || type == QtFatalMsg;
    if (!show_all_ && !failure) {
      held_.push_back(text);
      if (held_.size() > kHeld) held_.pop_front();
      return;
    }
    for (const std::string& line : held_) std::fprintf(stderr, "%s\n", line.c_str());
    held_.clear();
    std::fprintf(stderr, "%s\n", text.c_str());
    if (type == QtFatalMsg && starting_) {
      std::fprintf(stderr, "%s: no platform of Qt could be started, not even the offscreen one\n",
                   ExecutableName().c_str());
      std::fflush(stderr);
      std::_Exit(kNoPlatformExit);
    }
    std::fflush(stderr);
  }

  static inline std::mutex mutex_;
  static inline std::deque<std::string> held_;
  static inline bool show_all_ = false;
  static inline bool starting_ = false;
};

// Texts are single-byte; file names on this host are normally UTF-8, shown as such.
QString ToQString(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The window: a close request goes to the handler instead of closing it.
class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(std::function<void()> on_close) : on_close_(std::move(on_close)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    on_close_();
  }

 private:
  std::function<void()> on_close_;
};

}  // namespace

struct QtUi::Impl {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<WindowWidget> window;
  QListWidget* list = nullptr;  // owned by window
  std::unique_ptr<QSocketNotifier> signal_notifier;
  std::function<void()> close_handler;
  bool offscreen = false;
  std::string headless_reason;

  void HandleCloseRequest() {
    if (close_handler) {
      close_handler();
    } else {
      std::fflush(nullptr);
      std::_Exit(LeakCheckBeforeEnd());
    }
  }

  void TakeSignalRequest() {
    if (TakeCloseRequest()) HandleCloseRequest();
  }

  // Watches the close signals' descriptor from the event loop, once InstallCloseSignals ran.
  void WatchCloseSignals() {
    if (signal_notifier) return;
    const int fd = posix::CloseSignalDescriptor();
    if (fd < 0) return;
    signal_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(signal_notifier.get(), &QSocketNotifier::activated,
                     [this] { TakeSignalRequest(); });
  }
};

QtUi::QtUi(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  QtMessages::Install();
  const PlatformChoice choice = ChoosePlatform();
  QtMessages::SetStarting(true);
  impl_->app = std::make_unique<QApplication>(argc, argv);
  QtMessages::SetStarting(false);
  QApplication::setQuitOnLastWindowClosed(false);
  impl_->offscreen = QGuiApplication::platformName() == QLatin1String(kOffscreen);
  if (impl_->offscreen) {
    if (!choice.display) {
      impl_->headless_reason = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    } else if (choice.offscreen_first) {
      impl_->headless_reason = "QT_QPA_PLATFORM asks for the offscreen platform";
    } else {
      impl_->headless_reason = "the display cannot be reached (" + choice.displays + ")";
    }
  }

  Impl* impl = impl_.get();
  impl_->window = std::make_unique<WindowWidget>([impl] { impl->HandleCloseRequest(); });
  impl_->window->setObjectName(QStringLiteral("Window"));
  impl_->window->resize(kClientWidth, kClientHeight);
  impl_->list = new QListWidget(impl_->window.get());
  impl_->list->setObjectName(QStringLiteral("FileList"));
  // No layout: the list keeps its place and size when the window is resized.
  impl_->list->setGeometry(kListLeft, kListTop, kListWidth, kListHeight);
  impl_->list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Every row is one line of one font: one size for all, so that a folder of thousands of
  // files is laid out without measuring each name.
  impl_->list->setUniformItemSizes(true);

  impl_->WatchCloseSignals();
}

QtUi::~QtUi() {
  impl_->signal_notifier.reset();
  impl_->window.reset();
  impl_->app.reset();
}

bool QtUi::offscreen() const { return impl_->offscreen; }

const std::string& QtUi::headless_reason() const { return impl_->headless_reason; }

void QtUi::SetCaption(const std::string& caption) {
  impl_->window->setWindowTitle(ToQString(caption));
}

void QtUi::Show() {
  WindowWidget& window = *impl_->window;
  const std::string style = EnvironmentVariable(kWindowStyleVariable);
  if (style == std::to_string(kMinimizedWithoutFocus)) {
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setWindowState(Qt::WindowMinimized);
  }
  window.show();
}

void QtUi::ProcessEvents() {
  impl_->WatchCloseSignals();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // A signal that arrived after the notifier was polled is taken here.
  impl_->TakeSignalRequest();
}

void QtUi::RunUntilClosed() {
  impl_->WatchCloseSignals();
  for (;;) {
    impl_->TakeSignalRequest();
    QApplication::exec();
  }
}

void QtUi::SetCloseHandler(std::function<void()> handler) {
  impl_->close_handler = std::move(handler);
}

void QtUi::EndProcess() {
  std::fflush(nullptr);
  std::_Exit(LeakCheckBeforeEnd());
}

void QtUi::ShowFileList(const std::string& directory, std::vector<std::string> names) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(names.size()));
  for (const std::string& name : names) items.append(ToQString(name));
  UserInterface::ShowFileList(directory, std::move(names));
  impl_->list->clear();
  impl_->list->addItems(items);
}

void QtUi::ShowWarning(const std::string& title, const std::string& text) {
  if (impl_->offscreen) {
    // Nobody can press OK on an offscreen box: say it on stderr and go on.
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  QString message = ToQString(text);
  message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QWidget* parent = impl_->window->isVisible() ? impl_->window.get() : nullptr;
  QMessageBox::warning(parent, ToQString(title), message, QMessageBox::Ok, QMessageBox::Ok);
}

}  // namespace qel::platform
