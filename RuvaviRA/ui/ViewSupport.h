#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "RuvaviRA/model/AppModel.h"

namespace virodo {

// What every view of the model needs and would otherwise write again: the model's texts as Qt strings, the
// model's clock, and one slot following several of the model's changes. Nothing here touches a widget.

// A text of the model (UTF-8) as Qt shows it.
QString qt(std::string_view text);

// The model's clock now: what the views judge dates and offers by, so tests can hold it still.
Timestamp now(const AppModel& model);

// Connects each of `changes` of the model to `slot` of `receiver`, which ends the connections when it goes.
template <class Receiver, class Slot>
void connectAll(AppModel& model, std::initializer_list<void (AppModel::*)()> changes, const Receiver* receiver,
                Slot slot)
{
    for (auto change : changes)
        QObject::connect(&model, change, receiver, slot);
}

// Connects the change of one product's job to `slot`, so that a job's progress touches only the views of
// its own product. `productId` is asked at each change: a view that comes to show another product follows it.
template <class ProductId, class Slot>
void connectJob(AppModel& model, const QObject* receiver, ProductId productId, Slot slot)
{
    QObject::connect(&model, &AppModel::jobChanged, receiver,
                     [productId = std::move(productId), slot = std::move(slot)](const std::string& changed) {
                         if (changed == productId())
                             slot();
                     });
}

} // namespace virodo
