#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace quenor::ui
{

/** The values the editor hands to the shader backdrop: the settings 30 times a second, the layout
    on every resize. Fractions are of the editor's width and height, y from the top. */
struct ShaderState
{
    int32_t character = 0;
    float evolution = 0.0f;
    float focus = 1.0f;
    bool frozen = false;
    float flowX = 0.0f, flowY = 0.0f;
    float strength = 0.0f;
    uint32_t accent = 0xff79cbd0;  // packed ARGB
    float focalX = 0.5f, focalY = 0.5f;
    float calmX = 0.0f, calmY = 0.0f, calmWidth = 0.0f, calmHeight = 0.0f;
};

/** The lock-free hand-over of a ShaderState from one writer (the message thread) to one reader
    (the render thread) under a sequence counter: the writer makes the counter odd, stores, and makes
    it even again; the reader retries while the counter was odd or changed under it. The writer never
    waits. Every field is an atomic, so even a torn copy that is thrown away is race-free.

    Values are clamped on entry, and a non-finite float is stored as 0. */
class ShaderStateExchange
{
public:
    void publishSettings(int character, float evolution, float focus, bool freeze,
                         float flowX, float flowY, float strength, uint32_t accentArgb) noexcept
    {
        beginWrite();
        store(fields.character, clampCharacter(character));
        store(fields.evolution, clampUnit(evolution));
        store(fields.focus, clampUnit(focus));
        store(fields.frozen, freeze);
        store(fields.flowX, clampSigned(flowX));
        store(fields.flowY, clampSigned(flowY));
        store(fields.strength, clampUnit(strength));
        store(fields.accent, accentArgb);
        endWrite();
    }

    void publishLayout(float focalX, float focalY,
                       float calmX, float calmY, float calmWidth, float calmHeight) noexcept
    {
        beginWrite();
        store(fields.focalX, clampUnit(focalX));
        store(fields.focalY, clampUnit(focalY));
        store(fields.calmX, clampUnit(calmX));
        store(fields.calmY, clampUnit(calmY));
        store(fields.calmWidth, clampUnit(calmWidth));
        store(fields.calmHeight, clampUnit(calmHeight));
        endWrite();
    }

    /** A consistent copy of the last published values; spins while a write is in progress. */
    ShaderState read() const noexcept
    {
        for (;;)
        {
            const auto before = sequence.load(std::memory_order_acquire);
            if ((before & 1) != 0)
                continue;

            ShaderState s;
            s.character = clampCharacter(load(fields.character));
            s.evolution = clampUnit(load(fields.evolution));
            s.focus = clampUnit(load(fields.focus));
            s.frozen = load(fields.frozen);
            s.flowX = load(fields.flowX);
            s.flowY = load(fields.flowY);
            s.strength = clampUnit(load(fields.strength));
            s.accent = load(fields.accent);
            s.focalX = load(fields.focalX);
            s.focalY = load(fields.focalY);
            s.calmX = load(fields.calmX);
            s.calmY = load(fields.calmY);
            s.calmWidth = load(fields.calmWidth);
            s.calmHeight = load(fields.calmHeight);

            if (sequence.load(std::memory_order_relaxed) == before)
                return s;
        }
    }

    static int32_t clampCharacter(int c) noexcept { return c < 0 ? 0 : std::min(7, c); }
    static float clampUnit(float v) noexcept { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
    static float clampSigned(float v) noexcept { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

private:
    struct Fields
    {
        std::atomic<int32_t> character { 0 };
        std::atomic<float> evolution { 0.0f }, focus { 1.0f };
        std::atomic<bool> frozen { false };
        std::atomic<float> flowX { 0.0f }, flowY { 0.0f }, strength { 0.0f };
        std::atomic<uint32_t> accent { 0xff79cbd0 };
        std::atomic<float> focalX { 0.5f }, focalY { 0.5f };
        std::atomic<float> calmX { 0.0f }, calmY { 0.0f }, calmWidth { 0.0f }, calmHeight { 0.0f };
    };

    // Release stores and acquire loads of the fields: a reader that sees any value of a write also
    // sees the odd counter that began it, so its second look at the counter tells it to retry.
    template <typename T, typename V>
    static void store(std::atomic<T>& field, V value) noexcept { field.store((T) value, std::memory_order_release); }

    template <typename T>
    static T load(const std::atomic<T>& field) noexcept { return field.load(std::memory_order_acquire); }

    void beginWrite() noexcept { sequence.fetch_add(1, std::memory_order_relaxed); }

    void endWrite() noexcept { sequence.fetch_add(1, std::memory_order_release); }

    Fields fields;
    std::atomic<int32_t> sequence { 0 };
};

} // namespace quenor::ui
