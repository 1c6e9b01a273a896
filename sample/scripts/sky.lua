-- The sample's sky (scenes/sky.y3d, made by scripts/make-sky.py): a sphere seen from
-- inside with a blue gradient, kept centred on the camera every frame so that it stands
-- behind everything the camera sees, whichever camera is showing. The distance fog covers
-- it like the rest of the scene. The dedicated server draws nothing and loads no sky.

SampleSky = {}

function SampleSky.init()
    SampleSky.scene = loadSampleScene("scenes/sky.y3d", "sky", false)
end

-- Called after the camera has moved for this frame.
function SampleSky.update()
    local scene = SampleSky.scene
    if scene == nil then return end
    local camera = getCamera()
    if camera == nil or camera == 0 then return end
    setTranslation(scene, getWorldTranslation(camera))
end
