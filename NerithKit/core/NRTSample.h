#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "NerithKit/core/NRTMediaDescription.h"

namespace nerith {

// Why a sample cannot be made or its memory cannot be lent.
class NRTSampleErrors : public std::exception {
public:
    enum Case {
        // The sample cannot be made: not a video description, unusable row lengths or height,
        // a negative length, or bytes missing for a length.
        cantDoThis,
        // The sample has no memory to lend.
        noMemory,
        // The description's rows do not fit into the memory lent.
        descriptionExceedsMemory,
    };

    explicit NRTSampleErrors(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    const char* what() const noexcept override;

    friend bool operator==(const NRTSampleErrors& a, const NRTSampleErrors& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

// The memory of one locked access: up to four planes, an absent plane as a null pointer with
// length 0.
struct NRTLentMemory {
    std::array<uint8_t*, 4> planes{};
    std::array<int64_t, 4> lengths{};
};

// Bytes each of the four planes must hold so that every row of the description lies in it:
// row length times the encoded height (half of it, rounded up, for the two chroma planes of a
// 4:2:0 codec); 0 for a plane without a row length. Empty when the row lengths or the height
// are negative, not finite or too large.
std::optional<std::array<int64_t, 4>> requiredPlaneLengths(const NRTVideoMediaDescription& description);
// Audio and other descriptions say nothing about the layout of the memory.
template <NRTMediaDescription Description>
std::optional<std::array<int64_t, 4>> requiredPlaneLengths(const Description&) {
    return std::array<int64_t, 4>{};
}

// The lengths of the planes of a new sample for a video description: row length times the
// encoded height for every plane (also for chroma planes), 0 for a plane without a row length.
// Throws cantDoThis when the row lengths or the height are negative, not finite or too large.
std::array<int64_t, 4> planeLengthsToAllocate(const NRTVideoMediaDescription& description);

// A block of media memory with its description. The memory is reached only inside a locked
// access: the function given is called once with the memory, which is valid only during that
// call, and its result is returned. A locked access throws NRTSampleErrors when the sample has
// no memory or its description's rows do not fit into the memory lent (see
// requiredPlaneLengths); the description is not otherwise checked against the memory.
//
// Single-plane accesses lend the first plane: f(pointer, length) or, byte-range form,
// f(span, length). Planar accesses lend all four: f(p0, p1, p2, p3, l0, l1, l2, l3) with
// null pointers for absent planes or, byte-range form, f(span0, optional span1..3, l0..l3).
// Containers have no locks of their own; sharing one between threads is the callers' concern.
template <NRTMediaDescription Description>
class NRTSample {
public:
    using DescriptionType = Description;

    NRTSample(const NRTSample&) = delete;
    NRTSample& operator=(const NRTSample&) = delete;
    virtual ~NRTSample() = default;

    // Replacing the description does not change the memory.
    Description& description() { return description_; }
    const Description& description() const { return description_; }

    // Bytes of memory the sample holds.
    virtual int64_t size() const = 0;
    virtual bool isPlanar() const = 0;

    // Begin and end access to the memory outside the locked accesses, with the same flag.
    virtual void lockSampleData(bool /*readOnly*/) {}
    virtual void unlockSampleData(bool /*readOnly*/) {}

    template <typename F>
    auto lockedAccessReadOnly(F&& f) {
        return withMemory<false, const uint8_t>(true, f, 1);
    }
    template <typename F>
    auto lockedAccessMutable(F&& f) {
        return withMemory<false, uint8_t>(false, f, 1);
    }
    // `addressedPlanes`: the leading planes whose rows the caller reads or writes; only those
    // are checked against the description, so a plane that is merely carried along cannot fail
    // the access.
    template <typename F>
    auto lockedAccessPlanarReadOnly(F&& f, int addressedPlanes = 4) {
        return withMemory<true, const uint8_t>(true, f, addressedPlanes);
    }
    template <typename F>
    auto lockedAccessPlanarMutable(F&& f, int addressedPlanes = 4) {
        return withMemory<true, uint8_t>(false, f, addressedPlanes);
    }

    // A new zero-filled sample for a video description: one plane of rowBytes x height bytes
    // when the description has one row length, else four planes of their row length x height
    // (0 for a missing one). Throws cantDoThis for any other description or unusable sizes.
    static std::shared_ptr<NRTSample> createNewSample(const Description& allocBuffersToSupport);

protected:
    explicit NRTSample(Description description) : description_(std::move(description)) {}

    using Borrower = std::function<void(const NRTLentMemory&)>;
    // Calls `borrower` once with the memory: the first plane only unless `planar`.
    virtual void lend(bool planar, bool readOnly, const Borrower& borrower) = 0;

private:
    // Calls f with the memory in the form f takes: pointers, else byte ranges.
    template <bool Planar, typename Byte, typename F>
    static decltype(auto) callWith(F& f, const NRTLentMemory& m) {
        const auto span = [&](int i) { return std::span<Byte>(m.planes[i], static_cast<size_t>(m.lengths[i])); };
        const auto l = m.lengths;
        if constexpr (!Planar) {
            if constexpr (std::is_invocable_v<F&, Byte*, int64_t>) {
                return std::invoke(f, static_cast<Byte*>(m.planes[0]), l[0]);
            } else {
                return std::invoke(f, span(0), l[0]);
            }
        } else if constexpr (std::is_invocable_v<F&, Byte*, Byte*, Byte*, Byte*, int64_t, int64_t, int64_t, int64_t>) {
            const auto p = [&](int i) { return static_cast<Byte*>(m.planes[i]); };
            return std::invoke(f, p(0), p(1), p(2), p(3), l[0], l[1], l[2], l[3]);
        } else {
            const auto optionalSpan = [&](int i) {
                return m.planes[i] ? std::optional<std::span<Byte>>(span(i)) : std::nullopt;
            };
            return std::invoke(f, span(0), optionalSpan(1), optionalSpan(2), optionalSpan(3), l[0], l[1], l[2], l[3]);
        }
    }

    template <bool Planar, typename Byte, typename F>
    auto withMemory(bool readOnly, F& f, int addressedPlanes) {
        using Result = std::remove_cvref_t<decltype(callWith<Planar, Byte>(f, std::declval<const NRTLentMemory&>()))>;
        if constexpr (std::is_void_v<Result>) {
            lend(Planar, readOnly, [&](const NRTLentMemory& memory) {
                checkFits(memory, Planar, addressedPlanes);
                callWith<Planar, Byte>(f, memory);
            });
        } else {
            std::optional<Result> result;
            lend(Planar, readOnly, [&](const NRTLentMemory& memory) {
                checkFits(memory, Planar, addressedPlanes);
                result.emplace(callWith<Planar, Byte>(f, memory));
            });
            return std::move(*result);
        }
    }

    void checkFits(const NRTLentMemory& memory, bool planar, int addressedPlanes) const {
        const int planes = planar ? 4 : 1;
        for (int i = 0; i < planes; ++i)
            if (!memory.planes[i] && memory.lengths[i] > 0) throw NRTSampleErrors(NRTSampleErrors::noMemory);
        const std::optional<std::array<int64_t, 4>> required = requiredPlaneLengths(description_);
        if (!required) throw NRTSampleErrors(NRTSampleErrors::descriptionExceedsMemory);
        for (int i = 0; i < std::min(planes, addressedPlanes); ++i)
            if ((*required)[i] > memory.lengths[i]) throw NRTSampleErrors(NRTSampleErrors::descriptionExceedsMemory);
    }

    Description description_;
};

// A description without memory: size 0, not planar; every locked access throws noMemory.
template <NRTMediaDescription Description>
class NRTSampleNil final : public NRTSample<Description> {
public:
    explicit NRTSampleNil(Description description) : NRTSample<Description>(std::move(description)) {}
    int64_t size() const override { return 0; }
    bool isPlanar() const override { return false; }

protected:
    void lend(bool, bool, const typename NRTSample<Description>::Borrower&) override {
        throw NRTSampleErrors(NRTSampleErrors::noMemory);
    }
};

namespace sample_detail {
// A store of `length` zero bytes; throws cantDoThis for a negative length.
std::vector<uint8_t> zeroStore(int64_t length);
// A copy of `length` bytes; null bytes give an empty store when `nullIsEmpty`, else throw
// cantDoThis unless the length is 0. A negative length throws cantDoThis.
std::vector<uint8_t> copiedStore(const uint8_t* bytes, int64_t length, bool nullIsEmpty);
// A store's bytes as lent: a null pointer for an empty store.
inline uint8_t* lentBytes(std::vector<uint8_t>& store) { return store.empty() ? nullptr : store.data(); }
}  // namespace sample_detail

// One byte buffer, owned by the sample. Not planar; a planar access lends the buffer as
// plane 0 and no further planes.
template <NRTMediaDescription Description>
class NRTSampleData final : public NRTSample<Description> {
public:
    NRTSampleData(std::vector<uint8_t> data, Description description)
        : NRTSample<Description>(std::move(description)), backingStore_(std::move(data)) {}

    // A copy of `length` bytes (null bytes only with length 0).
    static std::shared_ptr<NRTSampleData> withBytes(const uint8_t* bytes, int64_t length, Description description) {
        return std::make_shared<NRTSampleData>(sample_detail::copiedStore(bytes, length, false),
                                               std::move(description));
    }
    // `length` zero bytes.
    static std::shared_ptr<NRTSampleData> withLength(int64_t length, Description description) {
        return std::make_shared<NRTSampleData>(sample_detail::zeroStore(length), std::move(description));
    }

    int64_t size() const override { return static_cast<int64_t>(backingStore_.size()); }
    bool isPlanar() const override { return false; }

protected:
    void lend(bool, bool, const typename NRTSample<Description>::Borrower& borrower) override {
        NRTLentMemory memory;
        memory.planes[0] = sample_detail::lentBytes(backingStore_);
        memory.lengths[0] = size();
        borrower(memory);
    }

private:
    std::vector<uint8_t> backingStore_;
};

// Up to four byte buffers, owned by the sample; an absent plane is an empty buffer, lent as a
// null pointer with length 0. Its size is the total length of the planes. A single-plane
// access lends plane 0.
template <NRTMediaDescription Description>
class NRTSampleDataPlanar final : public NRTSample<Description> {
public:
    NRTSampleDataPlanar(std::array<std::vector<uint8_t>, 4> planes, Description description)
        : NRTSample<Description>(std::move(description)), backingStores_(std::move(planes)) {}

    // A copy of each plane; a null pointer gives an empty plane whatever its length.
    static std::shared_ptr<NRTSampleDataPlanar> withBytes(const std::array<const uint8_t*, 4>& bytes,
                                                          const std::array<int64_t, 4>& lengths,
                                                          Description description) {
        std::array<std::vector<uint8_t>, 4> planes;
        for (size_t i = 0; i < 4; ++i) planes[i] = sample_detail::copiedStore(bytes[i], lengths[i], true);
        return std::make_shared<NRTSampleDataPlanar>(std::move(planes), std::move(description));
    }
    // Plane 0 of lengths[0] zero bytes (a negative length throws cantDoThis); planes 1 to 3
    // of their length in zero bytes, empty when it is 0 or less.
    static std::shared_ptr<NRTSampleDataPlanar> withLength(const std::array<int64_t, 4>& lengths,
                                                           Description description) {
        std::array<std::vector<uint8_t>, 4> planes;
        planes[0] = sample_detail::zeroStore(lengths[0]);
        for (size_t i = 1; i < 4; ++i)
            if (lengths[i] > 0) planes[i] = sample_detail::zeroStore(lengths[i]);
        return std::make_shared<NRTSampleDataPlanar>(std::move(planes), std::move(description));
    }

    int64_t size() const override {
        int64_t total = 0;
        for (const auto& store : backingStores_) total += static_cast<int64_t>(store.size());
        return total;
    }
    bool isPlanar() const override { return true; }

protected:
    void lend(bool planar, bool, const typename NRTSample<Description>::Borrower& borrower) override {
        NRTLentMemory memory;
        const size_t planes = planar ? 4 : 1;
        for (size_t i = 0; i < planes; ++i) {
            memory.planes[i] = sample_detail::lentBytes(backingStores_[i]);
            memory.lengths[i] = static_cast<int64_t>(backingStores_[i].size());
        }
        borrower(memory);
    }

private:
    std::array<std::vector<uint8_t>, 4> backingStores_;
};

// A raw block of memory. The sample frees it with `freeBlock` on destruction when one is
// given; without one the block is never freed by the sample. Not planar; both read-only and
// writable accesses lend the same block.
template <NRTMediaDescription Description>
class NRTSamplePtr final : public NRTSample<Description> {
public:
    using FreeBlock = std::function<void(uint8_t*)>;

    // Adopts the block without copying; throws cantDoThis for a negative length.
    NRTSamplePtr(uint8_t* bytes, int64_t length, Description description, FreeBlock freeWith = {})
        : NRTSample<Description>(std::move(description)), backingStore_(bytes), count_(length),
          freeBlock_(std::move(freeWith)) {
        if (length < 0) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    }
    ~NRTSamplePtr() override {
        if (freeBlock_) freeBlock_(backingStore_);
    }

    // A new block of `length` bytes, not initialised, freed with the sample.
    static std::shared_ptr<NRTSamplePtr> withLength(int64_t length, Description description) {
        if (length < 0) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
        std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(length)]);
        auto sample = std::make_shared<NRTSamplePtr>(block.get(), length, std::move(description),
                                                     [](uint8_t* bytes) { delete[] bytes; });
        block.release();
        return sample;
    }

    int64_t size() const override { return count_; }
    bool isPlanar() const override { return false; }

protected:
    void lend(bool, bool, const typename NRTSample<Description>::Borrower& borrower) override {
        NRTLentMemory memory;
        memory.planes[0] = backingStore_;
        memory.lengths[0] = count_;
        borrower(memory);
    }

private:
    uint8_t* backingStore_;
    int64_t count_;
    FreeBlock freeBlock_;
};

template <NRTMediaDescription Description>
std::shared_ptr<NRTSample<Description>> NRTSample<Description>::createNewSample(
    const Description& allocBuffersToSupport) {
    if constexpr (!std::is_same_v<Description, NRTVideoMediaDescription>) {
        throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    } else {
        const NRTVideoMediaDescription& d = allocBuffersToSupport;
        const std::array<int64_t, 4> lengths = planeLengthsToAllocate(d);
        if (!d.rowBytes2 && !d.rowBytes3 && !d.rowBytes4)
            return NRTSampleData<Description>::withLength(lengths[0], d);
        return NRTSampleDataPlanar<Description>::withLength(lengths, d);
    }
}

}  // namespace nerith
