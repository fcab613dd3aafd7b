#pragma once
// Above a campaign's fiche list: the progress chips with their counts and a text filter.
#include "cache/search.h"
#include "cache/stats.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLineEdit;

class QComboBox;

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
    // The campaign's places to walk, with their counts; the chosen one stays when it is still there.
    void setLocations(const std::vector<LocationCount> &places);
    QComboBox *locationField() const { return m_place; }

signals:
    void filterChanged(const ListFilter &filter);

private:
    QButtonGroup *m_chips;
    QLineEdit *m_text;
    QComboBox *m_place;
    bool m_setting = false;
};
