-- The home screen's tile: lit or dark, with a label that counts the turns.
local home = {kEnter = 13}
local turns = 0

function home.Toggle(lit, label)
    turns = turns + 1
    local on = turns % 2 == 1
    lit:SetVisible(on)
    if on then
        label.String = Locale:GetString("lit") .. " (" .. turns .. ")"
    else
        label.String = Locale:GetString("dark") .. " (" .. turns .. ")"
    end
end

return home
