#include "chat/FtpClient.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimeZone>
#include <QUrl>
#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace pelmo {
namespace {

// libcurl wants one global initialisation before the first handle; a function-local static runs
// it exactly once, also when several threads get here together.
void initialiseCurlOnce() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        throw FtpError(std::string("the FTP library cannot start: ") + curl_easy_strerror(initialised));
    }
}

template <class Option, class Value>
void set(CURL* curl, Option option, Value value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
        throw FtpError("the FTP library refused an option");
    }
}

// The text of a listing as it arrives, up to a limit.
struct ListingText {
    QByteArray bytes;
    std::int64_t limit = 0;
    bool tooLong = false;
};

size_t appendToListing(char* data, size_t size, size_t count, void* listing) {
    const size_t bytes = size * count;
    auto& text = *static_cast<ListingText*>(listing);
    if (text.bytes.size() + static_cast<std::int64_t>(bytes) > text.limit) {
        text.tooLong = true;
        return 0; // ends the transfer
    }
    text.bytes.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

// A listing cut at its limit: failed as a whole, never read in part or asked again with LIST.
class ListingTooLong : public FtpError {
public:
    using FtpError::FtpError;
};

// The name an upload travels under until it is complete: hidden, beside the final name, and
// distinct for every upload so that two clients never write into one file.
QString temporaryNameFor(const QString& remoteName) {
    return QStringLiteral(".%1.%2.part")
        .arg(remoteName)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
    const size_t bytes = size * count;
    const qint64 written = static_cast<QSaveFile*>(file)->write(data, static_cast<qint64>(bytes));
    return written < 0 ? 0 : static_cast<size_t>(written);
}

size_t readFromFile(char* buffer, size_t size, size_t count, void* file) {
    const size_t room = size * count;
    const qint64 read = static_cast<QFile*>(file)->read(buffer, static_cast<qint64>(room));
    return read < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(read);
}

int reportProgress(void* client, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                   curl_off_t uploaded) {
    const auto& progress = *static_cast<const FtpClient::Progress*>(client);
    if (!progress) {
        return 0;
    }
    const bool goOn = uploadTotal > 0 ? progress(uploaded, uploadTotal) : progress(downloaded, downloadTotal);
    return goOn ? 0 : 1;
}

// Command-not-implemented replies: the server does not offer the command.
bool notOffered(long code) { return code == 500 || code == 501 || code == 502 || code == 504; }

} // namespace

void FtpClient::CurlDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

void FtpClient::CommandListDeleter::operator()(void* list) const {
    curl_slist_free_all(static_cast<curl_slist*>(list));
}

void* FtpClient::commandList(std::initializer_list<QString> commands) {
    curl_slist* list = nullptr;
    for (const QString& command : commands) {
        curl_slist* longer = curl_slist_append(list, command.toUtf8().constData());
        if (longer == nullptr) {
            curl_slist_free_all(list);
            throw FtpError("the FTP library cannot hold a command");
        }
        list = longer;
    }
    // The handle was reset for this step, so it no longer points at the list replaced here.
    m_commands.reset(list);
    return list;
}

FtpClient::FtpClient(FtpSettings settings)
    : m_settings(std::move(settings)), m_errorBuffer(std::make_unique<char[]>(CURL_ERROR_SIZE)) {
    initialiseCurlOnce();
    m_curl.reset(curl_easy_init());
    if (!m_curl) {
        throw FtpError("the FTP library cannot make a session");
    }
}

FtpClient::~FtpClient() = default;

void FtpClient::resetForStep() {
    // A reset keeps the open connection, so the steps of one session share one login.
    CURL* curl = m_curl.get();
    curl_easy_reset(curl);
    m_errorBuffer[0] = '\0';
    set(curl, CURLOPT_ERRORBUFFER, m_errorBuffer.get());
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    set(curl, CURLOPT_PROXY, "");
    set(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    set(curl, CURLOPT_FTP_USE_EPSV, 0L);
    set(curl, CURLOPT_FTPPORT, static_cast<const char*>(nullptr)); // passive
    set(curl, CURLOPT_TCP_KEEPALIVE, 0L);
    set(curl, CURLOPT_USERNAME, m_settings.user.toUtf8().constData());
    set(curl, CURLOPT_PASSWORD, m_settings.password.toUtf8().constData());
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeout.count()));
    set(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((m_settings.responseTimeout.count() + 999) / 1000));
    set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((m_settings.stallTimeout.count() + 999) / 1000));
    set(curl, CURLOPT_NOPROGRESS, 0L);
    set(curl, CURLOPT_XFERINFOFUNCTION, &reportProgress);
    set(curl, CURLOPT_XFERINFODATA, &m_progress);
}

QByteArray FtpClient::urlFor(const QString& remoteName) const {
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(m_settings.host);
    url.setPort(m_settings.port);
    // Relative to the login folder: the path after the host's slash is the bare name.
    url.setPath(QLatin1Char('/') + remoteName, QUrl::DecodedMode);
    return url.toEncoded();
}

void FtpClient::perform(const char* step) {
    const CURLcode result = curl_easy_perform(m_curl.get());
    if (result != CURLE_OK) {
        fail(step, result);
    }
}

void FtpClient::fail(const char* step, int result) const {
    std::string message = std::string(step) + ": " + curl_easy_strerror(static_cast<CURLcode>(result));
    if (m_errorBuffer[0] != '\0') {
        message += std::string(" (") + m_errorBuffer.get() + ")";
    }
    if (const long code = responseCode(); code != 0) {
        message += ", server reply " + std::to_string(code);
    }
    throw FtpError(message);
}

long FtpClient::responseCode() const {
    long code = 0;
    curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

void FtpClient::ConnectFTP() {
    if (m_connected) {
        return;
    }
    resetForStep();
    // Logging in to the folder without fetching anything leaves the connection open for the
    // steps that follow.
    set(m_curl.get(), CURLOPT_URL, urlFor(QString()).constData());
    set(m_curl.get(), CURLOPT_NOBODY, 1L);
    perform("connecting to the file server");
    m_connected = true;
}

void FtpClient::upload(const QString& localPath, const QString& remoteName) {
    if (!isBareFileName(remoteName)) {
        throw FtpError("\"" + remoteName.toStdString() + "\" is not a bare file name");
    }
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FtpError("cannot read " + localPath.toStdString() + ": " + file.errorString().toStdString());
    }
    ConnectFTP();
    const QString partName = temporaryNameFor(remoteName);
    try {
        resetForStep();
        CURL* curl = m_curl.get();
        set(curl, CURLOPT_URL, urlFor(partName).constData());
        set(curl, CURLOPT_UPLOAD, 1L);
        set(curl, CURLOPT_APPEND, 0L);
        set(curl, CURLOPT_READFUNCTION, &readFromFile);
        set(curl, CURLOPT_READDATA, &file);
        set(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size()));
        set(curl, CURLOPT_POSTQUOTE,
            commandList({QStringLiteral("RNFR ") + partName, QStringLiteral("RNTO ") + remoteName}));
        set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_settings.uploadTimeout.count()));
        const CURLcode result = curl_easy_perform(curl);
        if (result == CURLE_QUOTE_ERROR) {
            // Some servers refuse to rename onto an existing file.
            putInPlace(partName, remoteName);
        } else if (result != CURLE_OK) {
            fail("storing the file", result);
        }
    } catch (const FtpError&) {
        deleteQuietly(partName);
        throw;
    }
}

void FtpClient::putInPlace(const QString& partName, const QString& remoteName) {
    resetForStep();
    CURL* curl = m_curl.get();
    set(curl, CURLOPT_URL, urlFor(QString()).constData());
    set(curl, CURLOPT_NOBODY, 1L);
    // "*": a missing file to replace is no failure.
    set(curl, CURLOPT_QUOTE,
        commandList({QStringLiteral("*DELE ") + remoteName, QStringLiteral("RNFR ") + partName,
                     QStringLiteral("RNTO ") + remoteName}));
    perform("renaming the stored file");
}

void FtpClient::deleteQuietly(const QString& remoteName) {
    try {
        resetForStep();
        CURL* curl = m_curl.get();
        set(curl, CURLOPT_URL, urlFor(QString()).constData());
        set(curl, CURLOPT_NOBODY, 1L);
        set(curl, CURLOPT_QUOTE, commandList({QStringLiteral("DELE ") + remoteName}));
        // Also runs while the transfers stop, so no progress check, and briefly.
        set(curl, CURLOPT_NOPROGRESS, 1L);
        set(curl, CURLOPT_TIMEOUT_MS,
            static_cast<long>(std::min<std::int64_t>(m_settings.responseTimeout.count(), 3000)));
        curl_easy_perform(curl);
    } catch (const FtpError&) {
        // Best effort: the file to delete was never the final one.
    }
}

QString FtpClient::listWith(const char* command) {
    resetForStep();
    ListingText text;
    text.limit = m_settings.listingLimit;
    CURL* curl = m_curl.get();
    set(curl, CURLOPT_URL, urlFor(QString()).constData());
    set(curl, CURLOPT_CUSTOMREQUEST, command);
    set(curl, CURLOPT_WRITEFUNCTION, &appendToListing);
    set(curl, CURLOPT_WRITEDATA, &text);
    const CURLcode result = curl_easy_perform(curl);
    if (text.tooLong) {
        throw ListingTooLong("reading the folder listing: longer than " + std::to_string(text.limit) +
                             " bytes, given up");
    }
    if (result != CURLE_OK) {
        fail("reading the folder listing", result);
    }
    return QString::fromUtf8(text.bytes);
}

std::vector<FtpEntry> FtpClient::listing() {
    ConnectFTP();
    try {
        return parseMlsdListing(listWith("MLSD"));
    } catch (const ListingTooLong&) {
        throw;
    } catch (const FtpError&) {
        if (!notOffered(responseCode())) {
            throw;
        }
    }
    return parseListListing(listWith("LIST"));
}

void FtpClient::download(const FtpEntry& entry, const QString& localPath) {
    if (!isBareFileName(entry.name) || entry.isDirectory) {
        throw FtpError("\"" + entry.name.toStdString() + "\" is not a bare file name");
    }
    ConnectFTP();
    // The temporary file takes the existing file's permissions, and a read-only file could not
    // be replaced: make it writable first.
    if (QFileInfo::exists(localPath)) {
        QFile::setPermissions(localPath, QFile::permissions(localPath) | QFile::WriteOwner | QFile::ReadOwner);
    }
    QSaveFile target(localPath);
    if (!target.open(QIODevice::WriteOnly)) {
        throw FtpError("cannot write " + localPath.toStdString() + ": " + target.errorString().toStdString());
    }
    resetForStep();
    CURL* curl = m_curl.get();
    set(curl, CURLOPT_URL, urlFor(entry.name).constData());
    set(curl, CURLOPT_FILETIME, 1L);
    set(curl, CURLOPT_WRITEFUNCTION, &writeToFile);
    set(curl, CURLOPT_WRITEDATA, &target);
    perform("fetching the file"); // the unfinished temporary file goes with `target`

    std::optional<QDateTime> modified = entry.modified;
    curl_off_t serverTime = -1;
    if (!modified && curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &serverTime) == CURLE_OK && serverTime >= 0) {
        modified = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(serverTime), QTimeZone::utc());
    }
    // Set on the open file after the last write, so the time travels with the rename.
    if (modified && target.flush()) {
        target.setFileTime(*modified, QFileDevice::FileModificationTime);
    }
    if (!target.commit()) {
        throw FtpError("cannot finish " + localPath.toStdString() + ": " + target.errorString().toStdString());
    }
}

} // namespace pelmo
