#include "platform/qt/qt_ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/close_requests.h"
#include "platform/environment.h"
#include "platform/leak_check.h"
#include "platform/posix/close_signals.h"
#include "platform/process.h"

namespace qel::platform {
namespace {

constexpr int kClientWidth = 312;
constexpr int kClientHeight = 213;
constexpr int kListLeft = 32;
constexpr int kListTop = 24;
constexpr int kListWidth = 217;
constexpr int kListHeight = 97;
constexpr int kMinimizedWithoutFocus = 6;

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Before the application exists: Qt's offscreen platform when there is no display to use.
void ChoosePlatform() {
  if (!EnvironmentSet("DISPLAY") && !EnvironmentSet("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
}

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
  ChoosePlatform();
  impl_->app = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  impl_->offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");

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
