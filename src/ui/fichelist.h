#pragma once
// The campaign screen's fiche list: a model over the campaign's ordered fiches narrowed by the
// list filter, and a view that paints only the rows on screen.
#include "cache/search.h"
#include "ui/widgets.h"

#include <QAbstractListModel>
#include <memory>
#include <set>
#include <string>
#include <vector>

// One fiche of the list as shown.
struct FicheListRow {
    std::shared_ptr<Fiche> fiche;
    QString label;
    QString ids;         // inventory number · fiche idno
    bool done = false;
    // "Modifications non envoyées" (the server has not had them yet), "Modifications non
    // enregistrées" (a draft), or empty.
    QString marker;
    std::string haystack;   // searched by the text filter
    QStringList places;     // the places the fiche names (the place filter)
    bool operator==(const FicheListRow &) const = default;
};
// "inventory  ·  idno", either alone when the other is unknown.
QString ficheIdsText(const QString &inventory, const QString &idno);
// What assistive technologies read after the label: the numbers, then the states.
QString ficheRowDescription(const FicheListRow &row);
// The row's marker: changes not sent win over a draft.
QString ficheRowMarker(bool pending, bool draft);

class FicheListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { FicheIdRole = Qt::UserRole + 1, IdsRole, DoneRole, MarkerRole, SelectedRole, CheckBoxRole };
    using QAbstractListModel::QAbstractListModel;
    // The campaign's fiches in list order. When the same fiches pass the filter in the same
    // order the rows are only repainted, so the current row stays.
    void setRows(std::vector<FicheListRow> rows);
    void setFilter(const ListFilter &filter);
    int totalCount() const { return int(m_rows.size()); }
    qint64 ficheAt(int row) const;
    int rowOf(qint64 ficheId) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The selection is kept by fiche, across filters and changes of the state; fiches that
    // leave the campaign leave it.
    bool isSelected(int row) const;
    void setSelected(int row, bool selected);
    // Rows from..to (either order) take the given state.
    void setRangeSelected(int from, int to, bool selected);
    void selectAllShown();
    void clearSelection();
    // The selected fiches in list order, shown or filtered out.
    std::vector<qint64> selectedFiches() const;
    std::size_t selectedCount() const { return m_selected.size(); }
    // Selection mode: each row shows its check box and a click ticks it instead of opening.
    void setSelectionMode(bool on);
    bool selectionMode() const { return m_selectionMode; }
    bool showsCheckBoxes() const { return m_selectionMode || !m_selected.empty(); }

signals:
    void selectionChanged();

private:
    void selectionTouched(bool boxesBefore);
    std::vector<int> passing() const;
    void apply(std::vector<int> shown, bool rowsChanged);

    std::vector<FicheListRow> m_rows;
    std::vector<int> m_shown;   // indexes into m_rows, in order
    ListFilter m_filter;
    std::set<qint64> m_selected;
    bool m_selectionMode = false;
};

// The rows are as tall as all of them, inside the page's scrolling; only the visible ones are
// painted. Keyboard moves keep the current row on screen by scrolling the page.
class FicheListView : public OpeningListView {
    Q_OBJECT
public:
    explicit FicheListView(QWidget *parent = nullptr);
    void setModel(QAbstractItemModel *model) override;
    // Follows the model's row count.
    void fitRows();
    // Makes the row current without moving the page (-1: none).
    void setCurrentRowQuietly(int row);

protected:
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void keyPressEvent(QKeyEvent *) override;
    void wheelEvent(QWheelEvent *) override;

private:
    class QScrollArea *pageScroll() const;
    void showInPage(const QModelIndex &index);
    class FicheListModel *listModel() const;
    bool m_quiet = false;
    int m_anchor = -1;            // where a Maj range starts
    bool m_pressSelected = false; // the press changed the selection: its release opens nothing
};
