#pragma once

class IEmitterShape;

// What a breakable shape offers the emitter shapes that feed on its breaking: three lists of
// emitters, one per kind of event (joint breaks, moving pieces, deleted chunks). An add
// appends without a duplicate check; a remove erases the first equal entry and ignores an
// emitter that is not listed. The lists do not own their emitters.
class IDestructionEmitterHost {
public:
    virtual ~IDestructionEmitterHost() = default;

    virtual void addBreakEmitter(IEmitterShape* emitter) = 0;
    virtual void removeBreakEmitter(IEmitterShape* emitter) = 0;
    virtual void addCollisionEmitter(IEmitterShape* emitter) = 0;
    virtual void removeCollisionEmitter(IEmitterShape* emitter) = 0;
    virtual void addChunkDeleteEmitter(IEmitterShape* emitter) = 0;
    virtual void removeChunkDeleteEmitter(IEmitterShape* emitter) = 0;
};
