#pragma once
// The results of the search from the app bar, as a panel over the current screen, and the
// transient banner that tells a scanned code found nothing.
#include "cache/search.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

class ListOptionsCache;
class QListView;
class SyncState;

// One result as shown.
struct SearchRow {
    qint64 ficheId = 0;
    QString label;
    QString number;      // inventory number, else the fiche's idno
    QString campaigns;   // labels of the campaigns holding the fiche, joined by ", "
    bool done = false;
    std::optional<DataUrl> thumbDataUrl;   // read when its row is painted
};
std::vector<SearchRow> searchRows(const std::vector<SearchHit> &hits, const SyncState &state, const ListOptionsCache &lists);
// What assistive technologies read for a row.
QString searchRowText(const SearchRow &row);

class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { FicheIdRole = Qt::UserRole + 1, NumberRole, CampaignsRole, DoneRole, ThumbRole };
    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<SearchRow> rows);
    const std::vector<SearchRow> &rows() const { return m_rows; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<SearchRow> m_rows;
    // Decoded thumbnails, by the hash of their data URL: a row painted again decodes nothing.
    mutable QHash<size_t, QPixmap> m_thumbs;
};

class SearchPanel : public QFrame {
    Q_OBJECT
public:
    explicit SearchPanel(QWidget *parent = nullptr);
    // total: every match, of which rows are the first.
    void setResults(std::vector<SearchRow> rows, int total, const QString &query);
    QListView *list() const { return m_list; }
    SearchResultsModel *model() const { return m_model; }
    // The selected row's fiche, else the first (the best); 0 when there is none.
    qint64 chosenFiche() const;
    int preferredHeight(int available) const;

signals:
    void opened(qint64 ficheId);

private:
    QLabel *m_header;
    QListView *m_list;
    SearchResultsModel *m_model;
};

// A short message over the bottom of the content that goes away by itself and is announced to
// assistive technologies; the screen under it stays as it was.
class Toast : public QLabel {
    Q_OBJECT
public:
    explicit Toast(QWidget *parent);
    void showMessage(const QString &text, int ms = 5000);
    // Places it bottom-centre inside area (parent coordinates).
    void place(const QRect &area);

private:
    QTimer m_hide;
};
