/*
 * Builds an exclusive row of progress chips above a text field and reports the two as one
 * ListFilter. Each chip's button id is its FicheFilter value, so filter(), setFilter(),
 * setCounts() and chip() go between button and filter by a cast. Edits by the user emit
 * filterChanged with the whole filter; m_setting silences both controls while setFilter() writes
 * to them.
 */
#include "ui/filterbar.h"

#include "ui/layouts.h"
#include "ui/widgets.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FilterBar::FilterBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("filterBar"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto *chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("filterChips"));
    chips->setAccessibleName(QStringLiteral("Filtrer les fiches par état"));
    auto *wrap = new WrapLayout(6, 6, chips);
    wrap->setContentsMargins(0, 0, 0, 0);
    m_chips = new QButtonGroup(this);
    m_chips->setExclusive(true);
    for (FicheFilter f : kFicheFilters) {
        auto *chip = button(filterLabel(f), "chip", false, chips);
        chip->setCheckable(true);
        chip->setObjectName(QStringLiteral("filterChip%1").arg(int(f)));
        m_chips->addButton(chip, int(f));
        wrap->addWidget(chip);
    }
    // Checked before the connections below exist, so building the bar emits nothing.
    m_chips->button(int(FicheFilter::All))->setChecked(true);
    v->addWidget(chips);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("filterText"));
    m_text->setProperty("kind", QStringLiteral("searchInput"));
    m_text->setPlaceholderText(QStringLiteral("Filtrer par n° d’inventaire ou libellé"));
    m_text->setAccessibleName(QStringLiteral("Filtrer les fiches par texte"));
    m_text->setClearButtonEnabled(true);
    m_text->setMaximumWidth(420);
    v->addWidget(m_text);
    // Toggled, not clicked: an assistive tool's toggle action ticks a chip without a click.
    connect(m_chips, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // An exclusive group toggles twice per choice, once for the chip released and once for the
        // one taken; only the latter emits.
        if (checked && !m_setting)
            emit filterChanged(filter());
    });
    connect(m_text, &QLineEdit::textChanged, this, [this] {
        if (!m_setting)
            emit filterChanged(filter());
    });
}

void FilterBar::setFilter(const ListFilter &f)
{
    m_setting = true;
    if (auto *b = m_chips->button(int(f.chip)))
        b->setChecked(true);
    // Setting an equal text would still move the cursor to the end, which matters when the filter
    // comes back while the user types.
    if (m_text->text() != f.text)
        m_text->setText(f.text);
    m_setting = false;
}

ListFilter FilterBar::filter() const
{
    // checkedId() is -1 when no chip is checked, which reads as All.
    const int id = m_chips->checkedId();
    return {id < 0 ? FicheFilter::All : FicheFilter(id), m_text->text()};
}

void FilterBar::setCounts(const CampaignStats &stats)
{
    for (FicheFilter f : kFicheFilters) {
        auto *chip = m_chips->button(int(f));
        const QString text = QStringLiteral("%1 (%2)").arg(filterLabel(f)).arg(filterCount(stats, f));
        // Unchanged counts leave the chip alone, sparing a new layout of the row.
        if (chip->text() != text) {
            chip->setText(text);
            chip->setAccessibleName(text);
        }
    }
}

QAbstractButton *FilterBar::chip(FicheFilter f) const
{
    return m_chips->button(int(f));
}
