#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace CorvelKit {

// Whether a tray application behaves as an ordinary one while one of its titled windows
// is open. The desktop has no dock and no activation policy: the policy is kept here so
// the holds and the check keep their rules, and "activating" raises and focuses our
// frontmost titled window. Static state of the main thread.
class AppActivationPolicy
{
public:
    enum class Policy { Regular, Accessory };

    // What the policy reads and changes of the application; tests put in their own.
    class Host
    {
    public:
        struct Window {
            bool titled = true;
            bool visible = false;
            bool minimised = false;
        };

        virtual ~Host() = default;
        virtual bool isAgent() const = 0;
        virtual Policy policy() const = 0;
        virtual void setPolicy(Policy policy) = 0;
        virtual void activate() = 0;
        virtual bool isHidden() const = 0;
        virtual QList<Window> windows() const = 0;
    };

    AppActivationPolicy() = delete;

    // The application itself: an agent when the build says it is a UI element, read once.
    static Host &host();
    // nullptr puts back the application; the caller keeps ownership.
    static void setHost(Host *host);

    static bool isAgent() { return host().isAgent(); }
    static Policy policy() { return host().policy(); }

    static void enter(bool activates);
    static void showInDock(bool activate) { enter(activate); }
    static void beginHold();
    // Never below zero.
    static void endHold();
    static qint64 holdCount();

    // Watches every window's close from the first switch on, for the rest of the process.
    static void installObservers();
    static int observerCount();

    // For an agent, queues the check on a later turn of the event loop.
    static void leave();
    // Back to accessory unless a hold is out, the application is hidden, or a titled
    // window is visible or minimised.
    static void hideFromDockIfNoWindows();
};

// The settings window: made with its content when shown, dropped with it when closed.
// Its width is fixed, its height can grow from `minHeight`, and its frame is remembered
// in the run and across runs ("SettingsWindow" in the user defaults); a frame that lies
// on no connected monitor any more opens centred on the current one.
class SettingsWindowController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickWindow *window READ window NOTIFY windowChanged)

public:
    // Builds fresh content inside `parent` (the window's content item) on every call.
    using ContentBuilder = std::function<QQuickItem *(QQuickItem *parent)>;

    static inline const QString frameKey = QStringLiteral("SettingsWindow");

    SettingsWindowController(QString title, double width, double height, double minHeight, ContentBuilder content,
                             QObject *parent = nullptr);
    SettingsWindowController(QString title, double width, double height, double minHeight, ContentBuilder content,
                             Platform::UserDefaults &defaults, QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // Builds the window and its content when there is none, then brings it to the front
    // and gives it the focus.
    Q_INVOKABLE void show();

    QQuickWindow *window() const { return m_window; }
    bool hasContent() const { return m_content != nullptr; }
    QString title() const { return m_title; }
    QSize contentSize() const { return QSize(qRound(m_width), qRound(m_height)); }
    int minimumHeight() const { return qRound(m_minHeight); }
    // The frame the next window opens with, as the last window left it; none before.
    std::optional<QRect> rememberedFrame() const { return m_frame; }

    // Where a window opens: the remembered frame (width fixed, height at least the
    // minimum) when it overlaps a monitor, else that size centred on `current`.
    static QRect placement(const std::optional<QRect> &remembered, QSize size, int minHeight,
                           const QList<QRect> &screens, const QRect &current);
    // The frame stored under frameKey; none when missing or malformed.
    static std::optional<QRect> savedFrame(const Platform::UserDefaults &defaults);

signals:
    void windowChanged();
    void contentBuilt();

private:
    void windowHidden();
    void noteFrame();
    void saveFrame();

    QString m_title;
    double m_width;
    double m_height;
    double m_minHeight;
    ContentBuilder m_build;
    Platform::UserDefaults &m_defaults;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_content;
    std::optional<QRect> m_frame;
    QTimer m_saveTimer;
};

class SettingsSubpage;

// The history of a settings split view: the panes visited, oldest first, the position
// of the one shown, and the subpage a pane presents. The view binds `selection` to its
// caller's value; every change of it is recorded like a click in the sidebar.
class SettingsHistory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(int historyIndex READ historyIndex NOTIFY historyChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY navigationChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY navigationChanged)
    Q_PROPERTY(bool hasSubpage READ hasSubpage NOTIFY subpageChanged)
    Q_PROPERTY(QString subpageTitle READ subpageTitle NOTIFY subpageChanged)

public:
    using QObject::QObject;
    ~SettingsHistory() override;

    QVariant selection() const { return m_selection; }
    // The first value starts the history; later ones are recorded.
    void setSelection(const QVariant &selection);
    QVariantList history() const { return m_history; }
    int historyIndex() const { return m_index; }
    bool canGoBack() const { return hasSubpage() || m_index > 0; }
    bool canGoForward() const { return m_index < m_history.size() - 1; }

    bool hasSubpage() const { return m_subpage != nullptr; }
    QString subpageTitle() const;

    // Back closes the subpage when one is present, else steps back; both do nothing
    // while their button would be disabled.
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();

    // Subpages; the first presented one in view order is the subpage.
    void addSubpage(SettingsSubpage *subpage);
    void removeSubpage(SettingsSubpage *subpage);
    void updateSubpage();

signals:
    void selectionChanged();
    void historyChanged();
    void navigationChanged();
    void subpageChanged();
    // The view writes `selection` back to its caller's value.
    void selectionWritten(const QVariant &selection);

private:
    void record(const QVariant &value);
    void step(int offset);

    QVariant m_selection;
    QVariantList m_history;
    int m_index = 0;
    QList<QPointer<SettingsSubpage>> m_subpages;
    QPointer<SettingsSubpage> m_subpage;
    QString m_subpageTitle;
};

// A pane's nested page as its split view sees it: while `isPresented` is true the view
// takes its title, and Back or Escape set the flag false.
class SettingsSubpage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(CorvelKit::SettingsHistory *host READ host WRITE setHost NOTIFY hostChanged)

public:
    using QObject::QObject;
    ~SettingsSubpage() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool isPresented() const { return m_presented; }
    void setPresented(bool presented);
    SettingsHistory *host() const { return m_host; }
    void setHost(SettingsHistory *host);

signals:
    void titleChanged();
    void isPresentedChanged();
    void hostChanged();

private:
    QString m_title;
    bool m_presented = false;
    QPointer<SettingsHistory> m_host;
};

} // namespace CorvelKit
