#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

// A program the desktop starts when the user logs in, kept as an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop".
class LoginItemService
{
public:
    // The numbering is the one settings and logs use.
    enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

    virtual ~LoginItemService() = default;

    virtual Status status() const = 0;
    // Each answers the error's description, or nothing when it worked.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
    virtual QCoro::Task<std::optional<QString>> unregisterItemAsync() = 0;
};

class AutostartLoginItem final : public LoginItemService
{
public:
    struct Options {
        QString identifier;      // file name without ".desktop"
        QString name;            // the entry's Name=
        QString executable;      // absolute path of the program
        QMap<QString, QString> environment; // set for the started program (through env)
        bool startOnRegister = false;  // a helper starts at once, as it would at login
        bool stopOnUnregister = false; // and its running copies end with the entry
    };

    explicit AutostartLoginItem(Options options);

    Status status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;
    QCoro::Task<std::optional<QString>> unregisterItemAsync() override;

    QString entryPath() const;
    const Options &options() const { return m_options; }

    // The entry's Exec= value: each argument quoted by the desktop-entry rules, then
    // escaped as a string value. Empty when an argument cannot be written (a line break).
    static QString execLine(const QStringList &arguments);
    // The reverse, for reading an entry back; nothing when the value is malformed.
    static std::optional<QStringList> parseExecLine(const QString &value);

private:
    Options m_options;
};

} // namespace Platform
