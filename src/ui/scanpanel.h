#pragma once
// "Récolement au scanner" on the campaign screen: each scanned code of a fiche of the campaign
// records it "Présent, RAS" at once; a running list says what each scan did, with "Annuler" on
// each recorded line. A code no fiche holds offers a new fiche "à inventorier".
#include "form/presentras.h"
#include "ui/context.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <deque>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class ScanPanel : public QWidget {
    Q_OBJECT
public:
    explicit ScanPanel(UiContext &ctx, QWidget *parent = nullptr);

    void setCampaign(qint64 campaignId);
    // The place being walked (the list's location filter): an object expected elsewhere and
    // scanned here is recorded as found here.
    void setPlace(const QString &place);
    // The fiches expected at the place and not checked: offered to mark "non vu" or leave.
    void endPlace();
    bool active() const;
    void setActive(bool on);
    // A scan while active. matches: every fiche the code names, in any campaign.
    void takeScan(const QString &code, const std::vector<qint64> &matches);

    struct Line {
        QString code;
        qint64 ficheId = 0;
        enum class State { Busy, Recorded, AlreadyDone, Elsewhere, Unknown, Failed, Undone, Created, NotSeen } state = State::Busy;
        CheckValues check;
        QString text;
        std::optional<PresentRasUndo> undo;
        QPointer<QWidget> row;
        QPointer<QLabel> label;
        QPointer<QPushButton> undoButton;
        QPointer<QWidget> inventoryBox;
    };
    // Newest first.
    const std::deque<std::shared_ptr<Line>> &lines() const { return m_lines; }
    // Scans of this panel whose write is still under way.
    int busy() const { return m_busy; }

signals:
    void activeChanged(bool on);

private:
    std::shared_ptr<Line> addLine(const QString &code, qint64 ficheId, const QString &title);
    void showState(Line &line, Line::State state, const QString &text);
    QCoro::Task<void> record(std::shared_ptr<Line> line);
    QCoro::Task<void> markNotSeen(std::vector<qint64> ids);
    QCoro::Task<void> undo(std::shared_ptr<Line> line);
    void offerInventory(std::shared_ptr<Line> line);
    QCoro::Task<void> createInventory(std::shared_ptr<Line> line, QString remark);

    static constexpr std::size_t kShownLines = 100;
    UiContext &m_ctx;
    qint64 m_campaignId = 0;
    QPushButton *m_toggle;
    QWidget *m_body;
    QLabel *m_summary;
    QPushButton *m_endPlace;
    QWidget *m_leftBox = nullptr;
    QString m_place;
    QVBoxLayout *m_linesLayout;
    std::deque<std::shared_ptr<Line>> m_lines;
    int m_busy = 0;
    int m_recorded = 0;
};
