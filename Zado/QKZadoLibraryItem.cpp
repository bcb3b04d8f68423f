/*
 * Builds the feature catalogue's entries and guards their properties. The named factories pass
 * fixed texts through one helper, which starts from a plain item and replaces its four strings.
 * Each factory call creates a separate object, so two calls give items with equal IDs but
 * independent state; only copying the pointer shares one. After that, the getters and setters go
 * through the item's own mutex, one property at a time.
 */
#include "Zado/QKZadoLibraryItem.h"

namespace zado {

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::make() {
    // The constructor is private, so std::make_shared could not call it; new works here because
    // this is a member. Handing the object to a shared_ptr at once also sets up shared_from_this,
    // which copy() depends on.
    return std::shared_ptr<QKZadoLibraryItem>(new QKZadoLibraryItem());
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::catalogueItem(std::string itemID, std::string itemName,
                                                                    std::string itemDescription,
                                                                    std::string iconImageName) {
    // The fields are written without the lock because no other thread can hold this new item
    // before it is returned. enabled_ is not touched, so a catalogue entry starts switched off.
    auto item = make();
    item->itemID_ = std::move(itemID);
    item->itemName_ = std::move(itemName);
    item->itemDescription_ = std::move(itemDescription);
    item->iconImageName_ = std::move(iconImageName);
    return item;
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::retimingLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.retiming", "Framerate Adjustment",
                         "Retime existing footage to apply speed changes.", "retime");
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::lutLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.lutenable", "LUT", "Apply a LUT to output visuals.", "lut");
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::scalingLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.framescaling", "Frame Resizing",
                         "Scale footage to a target frame size.", "scale_frame");
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::targetBitratesLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.targetbitrate", "Encoder Advanced Options",
                         "Set profile and target bit rates for H.264 and HEVC outputs.", "h264options");
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::overlaysLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.overlay", "Video Overlays",
                         "Burn in text and metadata over your video frame.", "overlays");
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::stripEmptyAudioLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.stripemptyaudio", "Remove Audio Channels",
                         "Remove audio channels from output files.", "remove_silent_tracks");
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::colorConversionLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.colorconversion", "Color Conversion",
                         "Convert output files to a target colorspace.", "color_conversion");
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::timecodeOverwriteLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.timecodeoverwrite", "Timecode Overwrite",
                         "Overwrite timecode with source file dates.", "1337");
}

std::shared_ptr<QKZadoLibraryItem> QKZadoLibraryItem::mirrorSourceLibraryItem() {
    return catalogueItem("com.halvornmedia.trimora.folderhierarchy", "Recreate Source Folders",
                         "Preserve each clip\u2019s folder structure on your destination.", "mirror_source_folder");
}

// The mutex is mutable so that const getters can lock it. It is not recursive: calling an accessor
// while already holding it would deadlock.
bool QKZadoLibraryItem::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void QKZadoLibraryItem::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

// Returns a copy, made before the guard releases the lock. A reference would let the caller read
// the string while a setter replaces it.
std::string QKZadoLibraryItem::itemID() const {
    std::lock_guard lock(mutex_);
    return itemID_;
}

// The argument is taken by value, so any copying happens before the lock is taken and only the
// move runs under it. ID, name, description and icon are locked separately: a reader fetching
// several during an update can see old and new values mixed.
void QKZadoLibraryItem::setItemID(std::string itemID) {
    std::lock_guard lock(mutex_);
    itemID_ = std::move(itemID);
}

std::string QKZadoLibraryItem::itemName() const {
    std::lock_guard lock(mutex_);
    return itemName_;
}

void QKZadoLibraryItem::setItemName(std::string itemName) {
    std::lock_guard lock(mutex_);
    itemName_ = std::move(itemName);
}

std::string QKZadoLibraryItem::itemDescription() const {
    std::lock_guard lock(mutex_);
    return itemDescription_;
}

void QKZadoLibraryItem::setItemDescription(std::string itemDescription) {
    std::lock_guard lock(mutex_);
    itemDescription_ = std::move(itemDescription);
}

std::string QKZadoLibraryItem::iconImageName() const {
    std::lock_guard lock(mutex_);
    return iconImageName_;
}

void QKZadoLibraryItem::setIconImageName(std::string iconImageName) {
    std::lock_guard lock(mutex_);
    iconImageName_ = std::move(iconImageName);
}

}  // namespace zado
