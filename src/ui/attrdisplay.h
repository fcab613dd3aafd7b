#pragma once
// French labels of element codes, cleaning of server texts for display, and the two display
// blocks reused by several screens (attribute values and campaign statistics).
#include "cache/stats.h"
#include "platform/json.h"

#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class ProgressBar;
class StatTiles;
class QVBoxLayout;

QString attributeLabel(const QString &code);
QString humanizeCode(const QString &code);
QString cleanDisplayText(const QString &text);

struct AttrLine {
    QString subLabel;   // empty: no sub-label
    QString text;
    bool operator==(const AttrLine &) const = default;
};
// The display lines of one element's cached values.
std::vector<AttrLine> attrLines(const std::vector<Json> &values, const QString &code);
std::vector<AttrLine> attrLines(const Json &values, const QString &code);

// The lines stacked 6 px apart, or a muted "—" when there are none.
QWidget *attrValuesWidget(const std::vector<AttrLine> &lines, QWidget *parent = nullptr);

class StatsPanel : public QWidget {
    Q_OBJECT
public:
    explicit StatsPanel(QWidget *parent = nullptr);
    void setStats(const CampaignStats &stats);

private:
    QLabel *m_summary;
    ProgressBar *m_bar;
    StatTiles *m_tiles;
    QWidget *m_presence;
    QLabel *m_warning;
    QVBoxLayout *m_layout;
};
