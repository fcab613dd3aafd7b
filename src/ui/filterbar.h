#pragma once
// Above a campaign's fiche list: the progress chips with their counts and a text filter.
#include "cache/search.h"
#include "cache/stats.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLineEdit;

class FilterBar : public QWidget {
    Q_OBJECT
public:
    explicit FilterBar(QWidget *parent = nullptr);
    // Shows the filter without emitting filterChanged.
    void setFilter(const ListFilter &filter);
    ListFilter filter() const;
    // The chips' counts, from the campaign's statistics.
    void setCounts(const CampaignStats &stats);
    QAbstractButton *chip(FicheFilter filter) const;
    QLineEdit *textField() const { return m_text; }

signals:
    void filterChanged(const ListFilter &filter);

private:
    QButtonGroup *m_chips;
    QLineEdit *m_text;
    bool m_setting = false;
};
