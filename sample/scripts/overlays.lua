-- The sample game's screen overlays: its logo in the top-right corner and a translucent
-- HUD frame in the bottom-left one, both image overlays drawn over the scene every frame.

SampleOverlays = {}

function SampleOverlays.load()
    SampleOverlays.logo = createImageOverlay("data/overlays/logo.png")
    SampleOverlays.frame = createImageOverlay("data/overlays/hud_frame.png")
    if SampleOverlays.frame ~= 0 then
        setOverlayColor(SampleOverlays.frame, 1, 1, 1, 0.85)
    end
end

-- Sizes are screen fractions: the logo is square on a 4:3 screen.
function SampleOverlays.draw()
    if SampleOverlays.logo ~= 0 then
        renderOverlay(SampleOverlays.logo, 0.86, 0.79, 0.12, 0.16)
    end
    if SampleOverlays.frame ~= 0 then
        renderOverlay(SampleOverlays.frame, 0.02, 0.03, 0.3, 0.2)
    end
end
