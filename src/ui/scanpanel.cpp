/*
 * Records the check of scanned objects in one campaign and keeps a list line for each scan's
 * outcome. takeScan looks the matched ids up in the campaign and either explains on the line why
 * nothing is written, offers a new fiche through offerInventory, or starts record. endPlace lists
 * what is still unchecked at the current place, and markNotSeen sends those ids through the same
 * record. The writes are coroutines that share ownership of their Line, so a line dropped from
 * m_lines stays valid until its write ends. Its widgets may go sooner, hence the QPointers tested
 * before use.
 */
#include "ui/scanpanel.h"

#include "cache/cache.h"
#include "cache/search.h"
#include "cache/stats.h"
#include "form/donestatus.h"
#include "form/inventoryfiche.h"
#include "form/pending.h"
#include "form/schema.h"
#include "platform/errors.h"
#include "platform/task.h"
#include "settings/settings.h"
#include "ui/layouts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The list of places ("localisation"), as the form knows it.
qint64 locationList()
{
    // Gives 0 when the form has no such group or its first leaf names no list. front() relies on a
    // group having at least one leaf.
    const FieldGroup *g = editableGroups().find("mention_localisation");
    return g ? g->leaves.front().listId.value_or(0) : 0;
}

QString ficheTitle(const Fiche &fiche)
{
    // The inventory number comes first, with idno standing in when it is empty. Number "A-12" and
    // label "Vase" give "A-12 — Vase"; with neither number nor idno the label stands alone.
    const QString number = inventoryNumber(fiche);
    const QString ids = number.isEmpty() ? fiche.idno : number;
    return ids.isEmpty() ? fiche.label : QStringLiteral("%1 — %2").arg(ids, fiche.label);
}

QString toneOf(ScanPanel::Line::State state)
{
    using S = ScanPanel::Line::State;
    switch (state) {
    case S::Recorded:
    case S::Created: return theme::css(theme::okText);
    case S::Failed: return theme::css(theme::errorText);
    case S::Elsewhere:
    case S::Unknown: return theme::css(theme::warnText);
    default: return theme::css(theme::muted);
    }
}

} // namespace

ScanPanel::ScanPanel(UiContext &ctx, QWidget *parent) : QWidget(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("scanPanel"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    m_toggle = button(QStringLiteral("Récolement au scanner"), "secondary", true, this);
    m_toggle->setObjectName(QStringLiteral("scanModeButton"));
    m_toggle->setCheckable(true);
    m_toggle->setToolTip(QStringLiteral("Chaque objet scanné de cette campagne est enregistré « Présent, RAS »"));
    v->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_body = new QWidget(this);
    auto *b = new QVBoxLayout(m_body);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(6);
    auto *hint = plainLabel(QStringLiteral("Scannez chaque objet : sa fiche de cette campagne est enregistrée « Présent, RAS » "
                                           "(présent, date du jour, récoleur, récolement fait). L’état et la localisation "
                                           "ne changent pas."),
                            "smallMuted", m_body);
    hint->setWordWrap(true);
    b->addWidget(hint);
    m_summary = plainLabel({}, "small", m_body);
    m_summary->setObjectName(QStringLiteral("scanSummary"));
    b->addWidget(m_summary);
    m_endPlace = button(QStringLiteral("Fin du lieu"), "secondary", true, m_body);
    m_endPlace->setObjectName(QStringLiteral("endOfPlace"));
    m_endPlace->setToolTip(QStringLiteral("Les fiches attendues ici et non récolées, à marquer non vues ou à laisser"));
    // Hidden until setPlace receives a place that is not empty.
    m_endPlace->hide();
    b->addWidget(m_endPlace, 0, Qt::AlignLeft);
    connect(m_endPlace, &QPushButton::clicked, this, &ScanPanel::endPlace);
    auto *lines = new QWidget(m_body);
    lines->setObjectName(QStringLiteral("scanLines"));
    m_linesLayout = new QVBoxLayout(lines);
    m_linesLayout->setContentsMargins(0, 0, 0, 0);
    m_linesLayout->setSpacing(4);
    b->addWidget(lines);
    v->addWidget(m_body);
    m_body->hide();
    // The button's checked state is the mode itself: active reads it, and both a click and
    // setActive arrive here through toggled. Setting the state it already has emits nothing.
    connect(m_toggle, &QPushButton::toggled, this, [this](bool on) {
        m_body->setVisible(on);
        m_toggle->setText(on ? QStringLiteral("Arrêter le récolement au scanner") : QStringLiteral("Récolement au scanner"));
        emit activeChanged(on);
    });
}

void ScanPanel::setCampaign(qint64 campaignId)
{
    // Setting the same campaign again must not stop the walk or empty its list, so it returns
    // before any reset.
    if (campaignId == m_campaignId)
        return;
    m_campaignId = campaignId;
    // The new id is already in place when this emits activeChanged, so a listener that reacts to
    // the stop meets the new campaign.
    setActive(false);
    for (const auto &line : m_lines)
        if (line->row)
            line->row->deleteLater();
    // A write still running holds its own reference to its line; once the row is deleted, the
    // QPointers it tests are null.
    m_lines.clear();
    m_recorded = 0;
    m_summary->clear();
}

void ScanPanel::setPlace(const QString &place)
{
    m_place = place;
    m_endPlace->setText(QStringLiteral("Fin du lieu « %1 »").arg(place));
    m_endPlace->setVisible(!place.isEmpty());
    // The open list was built for the previous place, so it goes with it.
    if (m_leftBox) {
        m_leftBox->deleteLater();
        m_leftBox = nullptr;
    }
}

void ScanPanel::endPlace()
{
    // The campaign is looked up on each call, and the list is built anew from the cache, so
    // pressing the button again shows the current state.
    const auto campaign = m_ctx.cache.state().campaignById(m_campaignId);
    if (!campaign || m_place.isEmpty())
        return;
    if (m_leftBox)
        m_leftBox->deleteLater();
    std::vector<qint64> left;
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("placeLeft"));
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(4);
    // A fiche is left when the place is among its expected locations and it is not done. A fiche
    // with several locations is therefore listed at each of them until it is checked.
    for (const auto &f : campaign->fiches)
        if (ficheLocations(*f).contains(m_place) && !isDone(*f, m_ctx.cache.lists())) {
            left.push_back(f->id);
            auto *row = new QWidget(box);
            auto *h = new WrapLayout(10, 4, row);
            h->addWidget(plainLabel(ficheTitle(*f), "small", row));
            auto *mark = button(QStringLiteral("Marquer non vu"), "secondary", true, row);
            mark->setObjectName(QStringLiteral("markNotSeen"));
            // The handler keeps the id and not the fiche, which markNotSeen looks up again when it
            // runs.
            const qint64 id = f->id;
            connect(mark, &QPushButton::clicked, this, [this, id, row] {
                // Disabled before the write starts, so a second click cannot send the same fiche
                // twice.
                row->setEnabled(false);
                startDetached(markNotSeen({id}));
            });
            h->addWidget(mark);
            v->addWidget(row);
        }
    // The place goes in through the same arg call as the words around it, so a "%1" inside its
    // name would not be taken for a placeholder.
    auto *head = plainLabel(left.empty() ? QStringLiteral("Toutes les fiches attendues à « %1 » sont récolées.").arg(m_place)
                                         : QStringLiteral("%1 %2 à « %3 », non %4 :")
                                               .arg(left.size())
                                               .arg(agreed(qint64(left.size()), "fiche attendue", "fiches attendues"), m_place,
                                                    agreed(qint64(left.size()), "récolée", "récolées")),
                            "small", box);
    head->setWordWrap(true);
    // Placed on top although built after the rows, because its count is known only once the loop
    // is done.
    v->insertWidget(0, head);
    auto *actions = new QWidget(box);
    auto *h = new WrapLayout(10, 4, actions);
    if (!left.empty()) {
        auto *all = button(QStringLiteral("Marquer toutes non vues"), "primary", true, actions);
        all->setObjectName(QStringLiteral("markAllNotSeen"));
        // The handler owns a copy of the ids, as the local vector is gone by the time of the
        // click.
        connect(all, &QPushButton::clicked, this, [this, left, box] {
            box->setEnabled(false);
            startDetached(markNotSeen(left));
        });
        h->addWidget(all);
    }
    auto *leave = button(QStringLiteral("Laisser"), "secondary", true, actions);
    leave->setObjectName(QStringLiteral("leavePlace"));
    connect(leave, &QPushButton::clicked, this, [this] {
        if (m_leftBox) {
            m_leftBox->deleteLater();
            m_leftBox = nullptr;
        }
    });
    h->addWidget(leave);
    v->addWidget(actions);
    // The index is taken from the button, so the list opens directly below it whatever else the
    // body holds.
    qobject_cast<QVBoxLayout *>(m_body->layout())->insertWidget(m_body->layout()->indexOf(m_endPlace) + 1, box);
    // m_leftBox is a plain pointer that does not notice a deletion, so code that deletes the box
    // must clear or replace it in the same step.
    m_leftBox = box;
}

// The ids are taken by value because the coroutine outlives the click that started it. Each write
// is awaited before the next begins, so the fiches are recorded one at a time in list order.
QCoro::Task<void> ScanPanel::markNotSeen(std::vector<qint64> ids)
{
    QPointer<ScanPanel> self(this);
    for (qint64 id : ids) {
        const auto f = m_ctx.cache.state().ficheById(id);
        if (!f || !self)
            co_return;
        auto line = addLine(f->idno, id, ficheTitle(*f));
        // recordPresentRas receives this value with line->check, and record reads it again to
        // choose the words shown.
        line->check.presence = QStringLiteral("non_vu");
        co_await record(line);
    }
    if (self && m_leftBox) {
        m_leftBox->deleteLater();
        m_leftBox = nullptr;
    }
}

bool ScanPanel::active() const
{
    return m_toggle->isChecked();
}

void ScanPanel::setActive(bool on)
{
    m_toggle->setChecked(on);
}

// Builds the row and its Line together and returns the Line still in its initial state, Busy; the
// caller has to follow with showState or start a write. A ficheId of 0 means that the line stands
// for no fiche of this campaign.
std::shared_ptr<ScanPanel::Line> ScanPanel::addLine(const QString &code, qint64 ficheId, const QString &title)
{
    auto line = std::make_shared<Line>();
    line->code = code;
    line->ficheId = ficheId;
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("scanLine"));
    // The line's words and its "Annuler" wrap on a narrow window; an offer to inventory goes below.
    auto *v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto *head = new QWidget(row);
    v->addWidget(head);
    auto *h = new WrapLayout(10, 4, head);
    auto *name = plainLabel(title, "small", head);
    name->setObjectName(QStringLiteral("scanLineTitle"));
    h->addWidget(name);
    line->label = plainLabel({}, "small", head);
    line->label->setObjectName(QStringLiteral("scanLineState"));
    line->label->setWordWrap(true);
    h->addWidget(line->label);
    line->undoButton = button(QStringLiteral("Annuler"), "secondary", true, head);
    line->undoButton->setObjectName(QStringLiteral("scanLineUndo"));
    line->undoButton->setAccessibleName(QStringLiteral("Annuler le récolement de %1").arg(title));
    line->undoButton->hide();
    h->addWidget(line->undoButton);
    line->row = row;
    // Row and line both go in at the front, so the layout and m_lines keep the same order, newest
    // first.
    m_linesLayout->insertWidget(0, row);
    m_lines.push_front(line);
    // Held weakly so that the button does not keep a dropped line alive: a click while the row
    // awaits deletion finds no line and does nothing.
    std::weak_ptr<Line> weak = line;
    connect(line->undoButton, &QPushButton::clicked, this, [this, weak] {
        if (auto l = weak.lock())
            startDetached(undo(l));
    });
    // A long walk keeps the newest lines on screen; the oldest go.
    while (m_lines.size() > kShownLines) {
        // With kShownLines at 100, the 101st line removes the first. Only the display goes; the
        // recorded check is not touched.
        if (m_lines.back()->row)
            m_lines.back()->row->deleteLater();
        m_lines.pop_back();
    }
    return line;
}

// Sets the state, the words and the undo button in one place so that they agree. The summary is
// redrawn here from m_recorded, so callers change that count before the call, not after.
void ScanPanel::showState(Line &line, Line::State state, const QString &text)
{
    line.state = state;
    line.text = text;
    if (line.label) {
        line.label->setText(text);
        line.label->setStyleSheet(QStringLiteral("color: %1;").arg(toneOf(state)));
    }
    // Shown only when there is something to take back. Busy hides it, which keeps a second undo
    // from being started during the first.
    if (line.undoButton)
        line.undoButton->setVisible(state == Line::State::Recorded && line.undo);
    m_summary->setText(m_recorded == 0 ? QString()
                                       : QStringLiteral("%1 %2 pendant ce passage")
                                             .arg(m_recorded)
                                             .arg(agreed(m_recorded, "fiche enregistrée", "fiches enregistrées")));
}

// The cases are tested from the least to the most certain: the code belongs to another campaign or
// to none, its write is under way, it was found away from its place, it is already checked. What
// passes them all is recorded.
void ScanPanel::takeScan(const QString &code, const std::vector<qint64> &matches)
{
    const SyncState &state = m_ctx.cache.state();
    const auto campaign = state.campaignById(m_campaignId);
    if (!campaign)
        return;
    std::shared_ptr<Fiche> here;
    // The order of matches decides: when a code names several fiches of this campaign, the first
    // id found in it is taken.
    for (qint64 id : matches) {
        for (const auto &f : campaign->fiches)
            if (f->id == id) {
                here = f;
                break;
            }
        if (here)
            break;
    }
    if (!here) {
        if (!matches.empty()) {
            // Named, never recorded: another campaign's check is not this walk's.
            QStringList names;
            // Each campaign is named once, even when it holds several of the matched fiches.
            for (qint64 id : matches)
                if (const auto c = state.campaignOfFiche(id); c && !names.contains(c->label))
                    names << c->label;
            const auto line = addLine(code, 0, code);
            showState(*line, Line::State::Elsewhere,
                 QStringLiteral("Fiche de la campagne « %1 » : rien n’est enregistré ici.")
                     .arg(names.join(QStringLiteral(" », « "))));
            return;
        }
        const auto line = addLine(code, 0, code);
        showState(*line, Line::State::Unknown, QStringLiteral("Aucune fiche pour ce code."));
        offerInventory(line);
        return;
    }
    const auto line = addLine(code, here->id, ficheTitle(*here));
    // Until the first write ends, the cache may not show the fiche as done, so a double scan is
    // caught by its busy line. The new line is already in m_lines and has to be left out of the
    // comparison.
    for (const auto &other : m_lines)
        if (other != line && other->ficheId == here->id && other->state == Line::State::Busy) {
            showState(*line, Line::State::AlreadyDone, QStringLiteral("Déjà en cours d’enregistrement."));
            return;
        }
    // Walking a place: an object expected elsewhere is recorded as found here.
    if (!m_place.isEmpty() && !ficheLocations(*here).contains(m_place)) {
        // The check needs the id of the place, while m_place is only its label. Walking "Salle 2"
        // with an object expected in "Réserve", the option whose trimmed label is "Salle 2" gives
        // movedTo its id.
        if (const auto *places = m_ctx.cache.lists().entry(locationList()))
            for (const ListOption &o : *places)
                if (o.label.trimmed() == m_place)
                    line->check.movedTo = qint64(o.id);
        // Without an id the move could not be recorded, and a plain "Présent" would lose where the
        // object was found, so nothing is written.
        if (!line->check.movedTo) {
            showState(*line, Line::State::Failed, QStringLiteral("Lieu « %1 » absent de la liste des localisations : rien n’est enregistré.").arg(m_place));
            return;
        }
    } else if (isDone(*here, m_ctx.cache.lists())
               && classifyPresence(firstCachedText(*here, "presence_bien", "presence_bien")) == PresenceClass::Seen) {
        // Both conditions count: a fiche that is done but was marked not seen goes on to record,
        // because the object has now turned up. An object found away from its place does not come
        // through this test and is written even when done.
        showState(*line, Line::State::AlreadyDone, QStringLiteral("Déjà récolé, présent : rien n’est réécrit."));
        return;
    }
    startDetached(record(line));
}

// Writes one check and puts the outcome on the line. m_busy rises before the wait and falls after
// it on success and failure alike, so an exception cannot leave the panel counted as busy.
QCoro::Task<void> ScanPanel::record(std::shared_ptr<Line> line)
{
    // The panel can be destroyed while the write is suspended; after the wait this pointer decides
    // whether members may still be touched.
    QPointer<ScanPanel> self(this);
    ++m_busy;
    showState(*line, Line::State::Busy, QStringLiteral("Enregistrement…"));
    CacheService &cache = m_ctx.cache;
    PendingSender &pending = m_ctx.pending;
    const QString recoleur = m_ctx.settings.current().username;
    QString failure;
    // Stays empty when the write throws, and that is what tells success from failure below.
    std::optional<PresentRasUndo> undo;
    try {
        QCoro::Task<PresentRasUndo> write = recordPresentRas(cache, pending, line->ficheId, QDate::currentDate(), recoleur,
                                                             nullptr, std::nullopt, std::nullopt, line->check);
        undo = co_await std::move(write);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!self)
        co_return;
    --m_busy;
    if (undo) {
        line->undo = std::move(undo);
        ++m_recorded;
        // A fiche marked not seen is also in state Recorded, so it counts in the summary and can
        // be undone like a present one.
        const bool notSeen = line->check.presence == QLatin1String("non_vu");
        showState(*line, Line::State::Recorded,
             notSeen                ? QStringLiteral("✓ Non vu")
             : line->check.movedTo ? QStringLiteral("✓ Présent, RAS — déplacé : trouvé à « %1 »").arg(m_place)
                                   : QStringLiteral("✓ Présent, RAS"));
    } else if (pending.pendingFor(line->ficheId)) {
        // The write failed, but the sender still holds it for this fiche, so the line says it is
        // kept instead of reporting it as lost.
        showState(*line, Line::State::Failed, QStringLiteral("Non envoyé : gardé pour l’envoi (%1)").arg(failure));
    } else {
        showState(*line, Line::State::Failed, failure.isEmpty() ? QStringLiteral("Échec sans message.") : failure);
    }
}

QCoro::Task<void> ScanPanel::undo(std::shared_ptr<Line> line)
{
    // The first call sets Busy before it waits, so a repeated click ends here and cannot undo
    // twice or lower m_recorded twice.
    if (!line->undo || line->state != Line::State::Recorded)
        co_return;
    QPointer<ScanPanel> self(this);
    ++m_busy;
    showState(*line, Line::State::Busy, QStringLiteral("Annulation…"));
    // A batch of one, copied from the line: the line keeps its own undo data in case this attempt
    // fails.
    std::vector<PresentRasUndo> undo{*line->undo};
    BatchResult result;
    QString failure;
    try {
        QCoro::Task<BatchResult> run = undoPresentRas(m_ctx.cache, m_ctx.pending, undo);
        result = co_await std::move(run);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!self)
        co_return;
    --m_busy;
    // Failure comes in two ways, as an exception or as an outcome inside the result, and both must
    // be absent.
    if (failure.isEmpty() && result.failures() == 0) {
        line->undo.reset();
        --m_recorded;
        showState(*line, Line::State::Undone, QStringLiteral("Annulé : valeurs précédentes rétablies."));
    } else {
        // Only one entry was sent, so the first outcome is the one to report.
        if (failure.isEmpty() && !result.outcomes.empty())
            failure = result.outcomes.front().failure;
        // Back to Recorded with line->undo still set, so showState offers "Annuler" again for
        // another try.
        showState(*line, Line::State::Recorded, QStringLiteral("✓ Présent, RAS — annulation en échec : %1").arg(failure));
    }
}

void ScanPanel::offerInventory(std::shared_ptr<Line> line)
{
    // The row may already have been removed, and without it there is nowhere to put the offer.
    if (!line->row)
        return;
    auto *box = new QWidget(line->row);
    box->setObjectName(QStringLiteral("inventoryBox"));
    auto *h = new WrapLayout(8, 4, box);
    auto *remark = new QLineEdit(box);
    remark->setObjectName(QStringLiteral("inventoryRemark"));
    remark->setPlaceholderText(QStringLiteral("Description de l’objet"));
    remark->setAccessibleName(QStringLiteral("Remarque sur l’objet à inventorier"));
    remark->setMinimumWidth(200);
    h->addWidget(remark);
    auto *create = button(QStringLiteral("Inscrire « à inventorier »"), "primary", true, box);
    create->setObjectName(QStringLiteral("inventoryCreate"));
    create->setToolTip(QStringLiteral("Nouvelle fiche dans cette campagne, marquée « à inventorier », avec ce code"));
    h->addWidget(create);
    auto *leave = button(QStringLiteral("Laisser"), "secondary", true, box);
    leave->setObjectName(QStringLiteral("inventoryLeave"));
    h->addWidget(leave);
    line->row->layout()->addWidget(box);
    line->inventoryBox = box;
    std::weak_ptr<Line> weak = line;
    // Shared by the button and the Return key. The field is captured as a plain pointer, which
    // holds because both senders live in the same box as the field.
    const auto go = [this, weak, remark] {
        if (auto l = weak.lock())
            startDetached(createInventory(l, remark->text()));
    };
    connect(create, &QPushButton::clicked, this, go);
    connect(remark, &QLineEdit::returnPressed, this, go);
    connect(leave, &QPushButton::clicked, this, [this, weak] {
        if (auto l = weak.lock()) {
            // Only the offer goes; the line stays in the list as a trace of the scan.
            if (l->inventoryBox)
                l->inventoryBox->deleteLater();
            showState(*l, Line::State::Unknown, QStringLiteral("Aucune fiche pour ce code : laissé."));
        }
    });
}

QCoro::Task<void> ScanPanel::createInventory(std::shared_ptr<Line> line, QString remark)
{
    // Return followed by a click would otherwise create two fiches. Failed is let through, so that
    // the user can try again.
    if (line->state == Line::State::Busy || line->state == Line::State::Created)
        co_return;
    QPointer<ScanPanel> self(this);
    ++m_busy;
    if (line->inventoryBox)
        line->inventoryBox->setEnabled(false);
    showState(*line, Line::State::Busy, QStringLiteral("Création de la fiche…"));
    // Filled before the wait, so the fiche goes into the campaign that was current at the click
    // even if setCampaign is called meanwhile.
    InventoryFicheRequest request{m_campaignId, line->code, remark, m_ctx.settings.current().username, QDate::currentDate()};
    QString failure;
    std::shared_ptr<Fiche> made;
    try {
        QCoro::Task<std::shared_ptr<Fiche>> create = createInventoryFiche(m_ctx.cache, request);
        made = co_await std::move(create);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!self)
        co_return;
    --m_busy;
    if (made) {
        // The line began with id 0, as the code matched nothing; from here on it stands for the
        // new fiche.
        line->ficheId = made->id;
        if (line->inventoryBox)
            line->inventoryBox->deleteLater();
        showState(*line, Line::State::Created, QStringLiteral("✓ Fiche « à inventorier » créée (%1)").arg(made->idno));
    } else {
        // The box was only disabled, so the typed remark is still there for the next attempt.
        if (line->inventoryBox)
            line->inventoryBox->setEnabled(true);
        showState(*line, Line::State::Failed, failure);
    }
}
