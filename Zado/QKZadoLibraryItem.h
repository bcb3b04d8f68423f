#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace zado {

// The catalogue entry of one optional feature group in the application's feature library.
// Items are shared: a copy is the same item. Every property is read and set under a lock.
class QKZadoLibraryItem : public std::enable_shared_from_this<QKZadoLibraryItem> {
public:
    // A plain item: named "Name", adding nothing, with the action-template icon.
    static std::shared_ptr<QKZadoLibraryItem> make();

    static std::shared_ptr<QKZadoLibraryItem> retimingLibraryItem();
    static std::shared_ptr<QKZadoLibraryItem> lutLibraryItem();
    static std::shared_ptr<QKZadoLibraryItem> scalingLibraryItem();
    static std::shared_ptr<QKZadoLibraryItem> targetBitratesLibraryItem();
    static std::shared_ptr<QKZadoLibraryItem> overlaysLibraryItem();
    static std::shared_ptr<QKZadoLibraryItem> stripEmptyAudioLibraryItem();
    static std::shared_ptr<QKZadoLibraryItem> colorConversionLibraryItem();
    static std::shared_ptr<QKZadoLibraryItem> timecodeOverwriteLibraryItem();
    static std::shared_ptr<QKZadoLibraryItem> mirrorSourceLibraryItem();

    QKZadoLibraryItem(const QKZadoLibraryItem&) = delete;
    QKZadoLibraryItem& operator=(const QKZadoLibraryItem&) = delete;

    std::shared_ptr<QKZadoLibraryItem> copy() { return shared_from_this(); }

    bool enabled() const;
    void setEnabled(bool enabled);
    std::string itemID() const;
    void setItemID(std::string itemID);
    std::string itemName() const;
    void setItemName(std::string itemName);
    std::string itemDescription() const;
    void setItemDescription(std::string itemDescription);
    // The name of the icon among the application's image resources.
    std::string iconImageName() const;
    void setIconImageName(std::string iconImageName);

private:
    QKZadoLibraryItem() = default;
    static std::shared_ptr<QKZadoLibraryItem> catalogueItem(std::string itemID, std::string itemName,
                                                            std::string itemDescription, std::string iconImageName);

    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::string itemID_;
    std::string itemName_ = "Name";
    std::string itemDescription_ = "This item adds no functionality to the batch";
    std::string iconImageName_ = "ActionTemplate";
};

}  // namespace zado
