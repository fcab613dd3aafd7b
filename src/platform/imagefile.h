#pragma once
// Thumbnails kept as files named by their content in the per-user cache directory, so that a
// cache of a whole collection holds names in memory and in data.json, not images.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// A thumbnail's data URL ("data:<type>;base64,…"). A downloaded one holds its text; once the cache
// has kept it in a file, only the file's name is held and the text is read from the file when a
// screen asks for it. Copies share one holder, so keeping it in a file frees the text of every copy.
// UI thread only, like the records that hold it.
class DataUrl {
public:
    DataUrl() = default;
    DataUrl(QByteArray text);   // implicit: what a download gives
    // One kept in dir under name ("<type>;<sha-256 hex>").
    static DataUrl inFile(std::shared_ptr<const QString> dir, QByteArray name);

    // The data URL; read from its file when not held (empty when the file is gone).
    QByteArray text() const;
    // Held in memory (not yet kept in a file).
    bool held() const;
    // The file's name once kept; empty before.
    QByteArray fileName() const;

    friend bool operator==(const DataUrl &a, const DataUrl &b);

private:
    friend class ImageFiles;
    struct Holder {
        QByteArray text;
        QByteArray name;
        std::shared_ptr<const QString> dir;
    };
    std::shared_ptr<Holder> m;
};

// The directory of kept thumbnails: <cache dir>/images/<2 hex>/<sha-256 hex>, each file the image's
// bytes. The name in data.json adds the media type, so the data URL is rebuilt exactly.
class ImageFiles {
public:
    explicit ImageFiles(const QString &dir);
    const std::shared_ptr<const QString> &dir() const { return m_dir; }

    struct Write {
        QString path;
        QByteArray bytes;
    };
    // The name under which url is kept, with the file to write when it is held in memory; nullopt
    // for a text that is not a plain base64 data URL (kept as text: nothing may be lost).
    std::optional<QByteArray> nameOf(const DataUrl &url, std::vector<Write> *toWrite) const;
    // After the files are written and data.json names them: the holders drop their text.
    void kept(const DataUrl &url, const QByteArray &name) const;

    // Worker: writes the files not yet there (a temporary file renamed into place), then makes
    // the file system write them to disk, so data.json never names a file a power cut could lose.
    // 0 or an errno.
    static int writeAll(const std::vector<Write> &writes);
    // Worker: removes every kept file whose name is not in used (names without their type).
    static void removeUnused(const QString &dir, const std::set<QByteArray> &usedDigests);

    static QString pathOf(const QString &dir, const QByteArray &name);

private:
    std::shared_ptr<const QString> m_dir;
};
