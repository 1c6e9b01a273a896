#pragma once

#include "base/scene/TransformGroup.h"

// A transform group carrying the projection settings of a view. It looks along its
// negative z axis with its y axis up.
class Camera : public TransformGroup {
public:
    static constexpr u32 ScriptClassId = 20;

    // The values are stored as given.
    Camera(const char* name, f32 fovY, f32 nearClip, f32 farClip);

    // The accessors only read or write the field; nothing is marked dirty.
    f32 getFovy() const { return fovY; }
    f32 getNearClip() const { return nearClip; }
    f32 getFarClip() const { return farClip; }
    f32 getEyeSeparation() const { return eyeSeparation; }
    f32 getFocalDistance() const { return focalDistance; }
    void setFovy(f32 degrees) { fovY = degrees; }
    void setNearClip(f32 distance) { nearClip = distance; }
    void setFarClip(f32 distance) { farClip = distance; }
    void setEyeSeparation(f32 separation) { eyeSeparation = separation; }
    void setFocalDistance(f32 distance) { focalDistance = distance; }

    // Stereo settings are not copied: the copy has the defaults.
    Camera* clone();

    // Pulls the camera toward target by a factor that grows as it nears it, then sets it
    // back by distance along its own z axis. The camera never turns.
    static void aim(Camera* camera, const Vector3& target, f32 distance, f32 factor, f32 bias);

private:
    f32 fovY;
    f32 nearClip;
    f32 farClip;
    f32 eyeSeparation = 0.1f;
    f32 focalDistance = 3.0f;
};

// Gives node the rotation and translation of the world matrix world (its scale stays).
void setWorldPlacement(TransformGroup* node, const Matrix4& world);
// Moves node, keeping its world orientation, to point + distance · (its world z axis).
void placeAlongZ(TransformGroup* node, const Vector3& point, f32 distance);
