#pragma once

#include "annotation/DrawingState.h"
#include "app/AppFolders.h"
#include "app/KnowledgeReadAhead.h"
#include "app/KnowledgeSearch.h"
#include "app/SessionFields.h"
#include "app/SessionLog.h"
#include "app/StartupSettings.h"
#include "capture/TScreenCapture.h"
#include "capture/platform/DesktopServices.h"
#include "chat/FileTransfer.h"
#include "protocol/DispatchEffects.h"
#include "protocol/QuestionRegistry.h"
#include "protocol/TQuestion.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace pelmo {

class ServerConnection;

/// Where the session takes its start-up inputs from.
struct StartupInputs {
    QStringList arguments;  ///< positional parameters after the program name
    QString executablePath; ///< folders and the updater sit beside it
    /// Empty: looked up as an installed client looks it up (ConfigFile::locate).
    QString configPath;
    std::unique_ptr<DesktopServices> desktop; ///< must not be null
};

/// One client session without any widget: the settings, folders, session log, capture component,
/// question registry and shared fields, the boxes, the file transfers and the server connection. Built before any
/// window and complete once constructed; the window (and every panel it makes) takes it by reference and outlives none
/// of it. Lives on the UI thread; the members that the reader thread reads are guarded (`Questions`, `Fields`, `Log`).
class ClientSession final : public QObject {
    Q_OBJECT
public:
    /// The writer name when neither the command line nor config.ini gives one.
    static constexpr const char* kDefaultWriterName = "홍길동";

    /// Reads the settings, creates the folders beside the executable, opens the log and makes
    /// the capture component (32-bit pixels, window source, no cursor).
    explicit ClientSession(StartupInputs inputs, QObject* parent = nullptr);
    /// Saves the log; a failure is reported on stderr, since the log is what would have told it.
    ~ClientSession() override;
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;
    ClientSession(ClientSession&&) = delete;
    ClientSession& operator=(ClientSession&&) = delete;

    DesktopServices& desktop() const { return *m_desktop; }
    const ConfigFile& config() const { return m_config; }
    const QString& executablePath() const { return m_executablePath; }
    /// What start-up read from the command line or config.ini.
    const StartupSettings& settings() const { return m_settings; }

    class Attachment;
    /// Builds the server connection around the window's side of a dispatch step. Call it once,
    /// before the connect timer is enabled, and keep the attachment no longer than `effects`.
    /// Throws std::logic_error when a window is attached already.
    [[nodiscard]] Attachment attachWindow(DispatchEffects& effects);

    /// Asks the client to end through its normal shutdown. Start-up stops at its next step; after
    /// start-up the window closes. Later requests change nothing.
    void requestTermination();
    bool terminationRequested() const { return m_terminationRequested; }

signals:
    /// Emitted once, by the first requestTermination.
    void terminating();

private:
    std::unique_ptr<DesktopServices> m_desktop;
    QString m_executablePath;
    ConfigFile m_config;
    StartupSettings m_settings;
    bool m_terminationRequested = false;

public:
    // The process-wide objects, named as the rest of the system names them. Declared in the order
    // they are made: the log needs the folders, the capture component the desktop.
    TQuestion CurrentQuestion;
    QuestionRegistry Questions; ///< QuestionList, PrivateIdList, CurrentPrivateID, CurrentQuestionIndex
    SessionFields Fields;       ///< WorkPage, ManagerMode and the writer field, shared with the reader
    QString WriterName;
    std::atomic<bool> ClosingFlag{false};
    int ScreenScalePercent = 100;
    int BadgeCounter = 0;
    InstallationSettings Installation; ///< FileServerAddress, FileServerPort, UpdateUser, UpdatePassword
    AppFolders Folders;
    SessionLog Log;
    /// The picture of the work program every reading part copies from.
    TScreenCapture ScreenCapture;
    DrawingState Drawing; ///< DrawList and CurrentDrawInfo, laid out by the overlay editor
    /// The current capture prepared for the knowledge display's searches.
    CaptureSearchCache KnowledgeSearches;
    /// The first box of every stored question, read as its record arrives.
    KnowledgeReadAhead KnowledgeReadings;
    /// Picture uploads and file downloads, one at a time in the order asked.
    FileTransfer Transfers;

private:
    // Last, so that it goes first: the reader uses the registry and the log.
    std::unique_ptr<ServerConnection> m_connection;
};

/// A window attached to its session: while it lives the session has its server connection, built
/// around the window's effects. Its end stops and joins the reader and drops the connection, so
/// the window keeps it as a member declared after its effects.
class ClientSession::Attachment {
public:
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    Attachment(Attachment&&) = delete;
    Attachment& operator=(Attachment&&) = delete;

    ServerConnection& connection() const { return m_connection; }

private:
    friend class ClientSession;
    Attachment(ClientSession& session, ServerConnection& connection) : m_session(session), m_connection(connection) {}

    ClientSession& m_session;
    ServerConnection& m_connection;
};

} // namespace pelmo
